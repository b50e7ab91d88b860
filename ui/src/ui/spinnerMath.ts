export const LOOP_MS = 2200;
export const PARTICLES = 92;
export const PULSE_MS = 2000;
export const STROKE = 4.2;
export const TRAIL = 0.31;
export const STEPS = 240;

const TAU = Math.PI * 2;

export function pulse(elapsed: number, seed: number): number {
  const q = ((elapsed + PULSE_MS * seed) % PULSE_MS) / PULSE_MS;
  return 0.52 + ((Math.sin(TAU * q + 0.55) + 1) / 2) * 0.48;
}

export function curvePoint(t: number, p: number): [number, number] {
  const theta = TAU * t;
  const r = 1 + 0.16 * p;
  const x = 50 + 17 * Math.cos(theta) + 7.5 * Math.cos(3 * theta + 0.6 * r) + 3.2 * Math.sin(5 * theta - 0.4);
  const y = 50 + 15 * Math.sin(theta) + 8.2 * Math.sin(2 * theta + 0.25) - 4.2 * Math.cos(4 * theta - 0.5 * r);
  return [x, y];
}

const round2 = (v: number) => Math.round(v * 100) / 100;

export function guidePath(p: number): string {
  let d = '';
  for (let i = 0; i <= STEPS; i++) {
    const [x, y] = curvePoint(i / STEPS, p);
    d += `${i === 0 ? 'M' : 'L'}${round2(x)} ${round2(y)}`;
  }
  return d;
}

export interface Particle {
  x: number;
  y: number;
  opacity: number;
  radius: number;
}

export function particle(i: number, elapsed: number, seed: number, p: number): Particle {
  const h = ((elapsed + LOOP_MS * seed) % LOOP_MS) / LOOP_MS;
  const f = i / (PARTICLES - 1);
  const t = (((h - TRAIL * f) % 1) + 1) % 1;
  const [x, y] = curvePoint(t, p);
  const g = Math.pow(1 - f, 0.56);
  return { x, y, opacity: 0.04 + 0.96 * g, radius: 0.9 + 2.7 * g };
}
