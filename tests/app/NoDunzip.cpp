// SPDX-License-Identifier: MIT
// Loads like the extraction module but lacks its entry.
extern "C" int vok_not_the_entry() { return 0; }
