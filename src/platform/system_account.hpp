#pragma once
// Whether the program runs as the machine's own account rather than as a person: a per-user
// install made there lands in that account's profile (or a person's home owned by root) and
// still reports success.

namespace brindle::platform {

// Windows: the process token's user is LocalSystem (S-1-5-18). POSIX: the effective user is
// root and $HOME is not root's own home from the password database (sudo keeping a user's HOME,
// a service started with another home).
bool runs_as_system_account();

} // namespace brindle::platform
