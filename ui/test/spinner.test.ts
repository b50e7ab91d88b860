import { describe, expect, it } from 'vitest';
import { curvePoint, guidePath, particle, pulse } from '../src/ui/spinnerMath';

describe('spinner geometry', () => {
  it('the head particle is full strength and the last one nearly gone', () => {
    const head = particle(0, 0, 0, 1);
    const tail = particle(91, 0, 0, 1);
    expect(head.opacity).toBeCloseTo(1);
    expect(head.radius).toBeCloseTo(3.6);
    expect(tail.opacity).toBeCloseTo(0.04);
    expect(tail.radius).toBeCloseTo(0.9);
    // The tail trails the head by 0.31 of the loop, wrapped into [0, 1).
    expect([tail.x, tail.y]).toEqual(curvePoint(0.69, 1));
  });

  it('the pulse stays between 0.52 and 1 and repeats every 2 s', () => {
    for (let e = 0; e < 4000; e += 37) {
      const p = pulse(e, 0.3);
      expect(p).toBeGreaterThanOrEqual(0.52);
      expect(p).toBeLessThanOrEqual(1);
      expect(pulse(e + 2000, 0.3)).toBeCloseTo(p);
    }
  });

  it('the guide is a closed polyline of 241 points with two-decimal coordinates', () => {
    const points = guidePath(0.8).split(/[ML]/).filter(Boolean);
    expect(points).toHaveLength(241);
    expect(points[0]).toBe(points[240]);
    for (const point of points) expect(point).toMatch(/^-?\d+(\.\d{1,2})? -?\d+(\.\d{1,2})?$/);
  });
});
