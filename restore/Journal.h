// SPDX-License-Identifier: MIT
#pragma once
// The journal a run writes into its staging folder before it first changes the data folder.

#include <ctime>
#include <optional>
#include <string>

namespace vok {

// A journal's time, as a user reads it: "2024-06-19 14:05:09".
std::string JournalTime(const std::tm& t);

// What a run is about to do to P, written into the staging folder before P is first
// changed. While it exists a stopped run can be finished: the next start rolls it forward.
struct Journal {
    // replaceFolder: P, which holds no folder, goes into the staging folder whole.
    enum Mode { save, replace, putBack, replaceFolder };
    Mode mode = save;
    std::string saved;  // save, putBack: P's new name, beside it
    std::string keep;   // replace: the archive's name, when it lies in P
    std::string from;   // putBack: the saved copy beside P that becomes P
    // For the next start to tell what it finished; journals of earlier builds lack them.
    std::string archive;  // save, replace: the archive being restored
    std::string started;  // when P began to change, local time as text

    static constexpr const char* kTag = "vok-restore-journal-2";
    static constexpr const char* kEarlierTag = "vok-restore-journal-1";

    // NUL-separated: a file name may hold any other byte. The archive and the time come after
    // the fifth field, which builds that do not know them ignore.
    std::string Encode() const;

    // What a start that finished this run tells the user.
    std::string Told(const std::string& data) const;

    // Fields after the fifth are ignored. Names are bare names beside or in P, so a journal
    // can never point a finishing run anywhere else.
    static std::optional<Journal> Decode(const std::string& text);
};

}  // namespace vok
