// A power cut in the system-call seam (platform/os/syscall.h): what the disk holds when the power
// goes at a chosen step of a test's copy.
//
// While armed, every change to a file's bytes and every change to a folder's names is recorded
// until a sync makes it durable:
//   - A write is recorded in pieces cut at 4 KiB pages of the file, and a write past the file's end
//     also as a size change of its own; a truncation is a size change. An fsync of the file makes
//     all of its changes durable. Pieces written out with waiting (syncRange) inside the size the
//     disk already holds become durable with the next fsync of any file (it ends with a flush of
//     the device's whole cache).
//   - Creating opens, renames and unlinks are recorded in order. An fsync of a folder makes its
//     names durable: every name change up to the last one that touched the folder (the file
//     system's journal keeps them in order).
// At the step numbered `cutAt` (writes, truncations, creating opens, renames and unlinks count,
// from the arming), before it is made, the power goes: each file keeps a random subset of its
// pieces and size changes since its last sync (a later one may be on the disk while an earlier
// one is not; a size kept without its bytes reads as zeros), the names keep a random number of
// their changes since the folder's last sync, the later ones undone; then the process ends at once
// with status kPowerCutStatus. The syncs themselves are the model's: no real one is made.
#pragma once

#include <cstdint>

namespace kolu::test {

constexpr int kPowerCutStatus = 86;

// Replaces the calls that change files and names, and the syncs, in the live table; cutAt 0:
// never cut (the layer only counts). seed: the choice of what is kept.
void ArmPowerCut(long cutAt, uint32_t seed);
// The steps counted since arming (how many cut points an operation offers).
long PowerCutSteps();
// Puts the real calls back and forgets what was recorded.
void DisarmPowerCut();

}  // namespace kolu::test
