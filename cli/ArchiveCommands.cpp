// SPDX-License-Identifier: MIT
// The commands that read an archive and change nothing: --test, --list and --dry-run.

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <set>
#include <utility>

#include "cli/Commands.h"
#include "cli/Json.h"
#include "cli/Output.h"
#include "cli/Password.h"
#include "platform/SystemText.h"
#include "restore/Printable.h"
#include "restore/SizeText.h"

namespace vok::cli {

namespace {

vok::UnzipResult RunOn(vok::TUnzipFile& unzip, const std::string& archive, int action, vok::UnzipRequest request = {}) {
    CheckArchive(archive);
    request.action = action;
    request.zipFile = archive;
    request.stop = [] { return NotedStop() != 0; };
    return unzip.Run(request);
}

// Decodes every member, as unzip -t does, so each damaged one is named.
vok::UnzipResult TestEveryMember(const Options& o, const std::string& archive, vok::TUnzipFile& unzip,
                                 const vok::Secret& password) {
    ProgressBar bar = MakeBar(o);
    vok::UnzipRequest request;
    request.options = vok::TestEveryMemberFlag;
    request.password = &password;
    request.progress = [&bar](const vok::UnzipProgress& p) { bar.Show(p, p.reading ? "reading" : ""); };
    return RunOn(unzip, archive, vok::TUnzipFile::TestAction, std::move(request));
}

bool IsDamaged(const vok::UnzipWarning& w) { return w.reason == vok::UnzipWarning::kDamaged; }

// Each damaged member, then what the test found; or nothing when it found nothing.
Json DamagedJson(const vok::UnzipResult& r) {
    Json damaged = Json::array();
    for (const auto& w : r.warningRecords)
        if (IsDamaged(w)) damaged.push_back({{"stored", w.stored}, {"name", w.written}, {"reason", w.text}});
    return damaged;
}

void SayDamaged(const std::string& archive, const vok::UnzipResult& r) {
    for (const auto& w : r.warningRecords)
        if (IsDamaged(w)) Tell(archive + ": " + w.text);
    if (!r.ok) Tell(archive + ": " + r.error);
}

}  // namespace

// An archive that cannot be planned is left for the plan to refuse.
vok::Secret Unlock(const Options& o, const std::string& archive, vok::TUnzipFile& unzip) {
    vok::Secret password;
    if (!std::filesystem::is_regular_file(vok::PathOfText(archive))) return password;
    vok::UnzipRequest listing;
    listing.options = vok::ListEncryptedFlag;
    const vok::UnzipResult listed = RunOn(unzip, archive, vok::TUnzipFile::PlanAction, std::move(listing));
    const auto locked = std::find_if(listed.members.begin(), listed.members.end(),
                                     [](const vok::UnzipMember& m) { return m.encrypted; });
    if (!listed.ok || locked == listed.members.end()) return password;
    if (ReadPassword(o.passwordFile, archive, password) == PasswordFrom::none)
        throw vok::EInOutError("Cannot restore from " + archive + ": the member " + locked->stored +
                               " needs a password: give it with --password-file FILE or VOK_PASSWORD");
    vok::UnzipRequest trying;
    trying.password = &password;
    if (RunOn(unzip, archive, vok::TUnzipFile::PlanAction, std::move(trying)).status ==
        vok::UnzipResult::kWrongPassword)
        throw vok::EInOutError("The password for " + archive + " is wrong; nothing was changed.");
    return password;
}

int Test(const Options& o, const std::string& archive, RestoreSession& session) {
    const vok::Secret password = Unlock(o, archive, session.Unzip());
    session.PlanIfNamed(o.save, archive, &password);
    vok::TUnzipFile& unzip = session.Unzip();
    const vok::UnzipResult r = TestEveryMember(o, archive, unzip, password);
    if (!r.ok && NotedStop()) return Tell("Stopped; the archive was not checked whole"), StoppedExit();
    // Damaged members have their own field; the rest are the warnings.
    std::vector<vok::UnzipWarning> skipped;
    std::set<std::string> damaged;
    for (const auto& w : r.warningRecords) (IsDamaged(w) ? damaged.insert(w.text), void() : skipped.push_back(w));
    std::vector<std::string> texts;
    for (const auto& t : r.warnings)
        if (!damaged.count(t)) texts.push_back(t);
    const Json warnings = WarningsJson(skipped, texts);
    Json j = r.ok ? Report("test", Done,
                           {{"archive", archive}, {"files", r.files}, {"bytes", r.bytes}, {"damaged", DamagedJson(r)}},
                           warnings)
                  : FailureReport("test", Failed, r.error, warnings);
    if (!r.ok) {
        j["archive"] = archive;
        j["damaged"] = DamagedJson(r);
    }
    if (!o.json)
        SayDamaged(archive, r);
    else if (!r.ok)
        Tell(archive + ": " + r.error);
    const std::string text = o.json ? Dump(j)
                             : r.ok && !o.quiet
                                 ? "No errors detected in " + vok::Printable(archive) + " (" + std::to_string(r.files) +
                                       (r.files == 1 ? " file, " : " files, ") + SizeText(r.bytes) + ").\n"
                                 : "";
    if (!o.json)
        for (const auto& w : r.warningRecords)
            if (!IsDamaged(w)) Tell(w.text);
    if (!Print(text)) return BadUsage;
    return r.ok ? Done : Failed;
}

vok::UnzipResult Plan(const std::string& archive, vok::TUnzipFile& unzip) {
    vok::UnzipResult r = RunOn(unzip, archive, vok::TUnzipFile::PlanAction);
    if (!r.ok) throw vok::EInOutError("Cannot restore from " + archive + ": " + r.error);
    return r;
}

int List(const Options& o, const std::string& archive, RestoreSession& session) {
    session.Unzip().Options |= vok::ListEncryptedFlag;  // a list needs no password
    std::optional<vok::RestorePlan> planned = session.PlanIfNamed(o.save, archive);
    const vok::UnzipResult r = planned ? std::move(planned->members) : Plan(archive, session.Unzip());
    Json j{{"archive", archive}, {"files", r.files}, {"bytes", r.bytes}, {"members", Json::array()}};
    char line[128];
    std::string text = o.verbose ? "      Length      Packed  Method    CRC-32    Date        Time   Name  <- Stored\n"
                                 : "      Length  Date        Time   Name\n";
    for (const auto& m : r.members) {
        j["members"].push_back({{"name", m.written},
                                {"stored", m.stored},
                                {"size", m.size},
                                {"modified", TimeJson(m.mtime)},
                                {"packedSize", m.packedSize},
                                {"method", m.method},
                                {"crc", m.crc},
                                {"encrypted", m.encrypted}});
        if (o.verbose) {
            std::snprintf(line, sizeof line, "%12llu%12llu  %-8s  %08x  %-16s  ",
                          static_cast<unsigned long long>(m.size), static_cast<unsigned long long>(m.packedSize),
                          m.method.c_str(), m.crc, LocalTime(m.mtime).c_str());
            text += line + vok::Printable(m.written) + "  <- " + vok::Printable(m.stored) + "\n";
        } else {
            std::snprintf(line, sizeof line, "%12llu  %-16s  ", static_cast<unsigned long long>(m.size),
                          LocalTime(m.mtime).c_str());
            text += line + vok::Printable(m.written) + "\n";
        }
    }
    for (const auto& w : r.warnings) {
        text += "     skipped  " + vok::Printable(w.rfind("Skipped ", 0) == 0 ? w.substr(8) : w) + "\n";
    }
    std::snprintf(line, sizeof line, "%12llu", static_cast<unsigned long long>(r.bytes));
    text +=
        std::string(line) + "                    " + std::to_string(r.files) + (r.files == 1 ? " file\n" : " files\n");
    return Print(o.json ? Dump(Report("list", Done, j, WarningsJson(r.warningRecords, r.warnings))) : text) ? Done
                                                                                                            : BadUsage;
}

// What a restore would do, from the session's plan and the data folder as they are now.
int DryRun(const Options& o, const std::string& archive, RestoreSession& session) {
    const vok::Secret password = Unlock(o, archive, session.Unzip());
    const vok::RestorePreview preview = session.Preview(o.save, archive, &password);
    const vok::RestorePlan& restore = preview.plan;
    const vok::UnzipResult& plan = restore.members;
    // As a restore reads every member, so does its dry run, unless asked for the quick look.
    if (!o.noTest) {
        const vok::UnzipResult tested = TestEveryMember(o, archive, session.Unzip(), password);
        if (!tested.ok && NotedStop()) return Tell("Stopped; the archive was not checked whole"), StoppedExit();
        if (!tested.ok) {
            if (o.json)
                return Print(Dump(Json{{"archive", archive},
                                       {"ok", false},
                                       {"error", tested.error},
                                       {"damaged", DamagedJson(tested)}}))
                           ? Failed
                           : BadUsage;
            SayDamaged(archive, tested);
            return Failed;
        }
    }
    const std::string& data = restore.dataFolder;
    const bool exists = restore.mode != vok::RestorePlan::newFolder;
    const bool knowFree = preview.bytesFree.has_value();
    const std::uint64_t free = preview.bytesFree.value_or(0);
    // The restore's own choice, so a name taken a moment ago is not offered.
    const std::string& savedTo = restore.savedAs;
    Json j{{"archive", archive},
           {"dataFolder", data},
           {"exists", exists},
           {"save", o.save},
           {"savedTo", savedTo.empty() ? Json(nullptr) : Json(savedTo)},
           {"files", plan.files},
           {"bytes", plan.bytes},
           {"replaced", preview.replaced},
           {"added", preview.added},
           {"removed", preview.removed},
           {"bytesFree", knowFree ? Json(free) : Json(nullptr)},
           {"tested", !o.noTest},
           {"subfolders", preview.subfolders}};
    if (o.json)
        return Print(Dump(Report("dry-run", Done, j, WarningsJson(plan.warningRecords, plan.warnings)))) ? Done
                                                                                                         : BadUsage;

    std::string text = "Would restore " + std::to_string(plan.files) + (plan.files == 1 ? " file (" : " files (") +
                       SizeText(plan.bytes) + ") from " + Printable(archive) + " into " + Printable(data) + "\n";
    if (!exists)
        text += Printable(data) + " does not exist yet and would be made\n";
    else if (o.save)
        text += "The current data would be saved as " + Printable(savedTo) + "\n";
    else
        text += "The current files would be deleted; subfolders stay\n";
    if (!preview.subfolders.empty()) {
        text += o.save ? "Its subfolders would be only in the saved copy:" : "Its subfolders would stay in place:";
        for (const auto& name : preview.subfolders) text += " " + Printable(name);
        text += "\n";
    }
    for (const auto& [list, word] : {std::pair{&preview.replaced, "replace "}, std::pair{&preview.added, "add     "},
                                     std::pair{&preview.removed, "remove  "}})
        for (const auto& name : *list) text += std::string(word) + Printable(name) + "\n";
    for (const auto& w : plan.warnings)
        text += "skip    " + Printable(w.rfind("Skipped ", 0) == 0 ? w.substr(8) : w) + "\n";
    text += "Needs " + SizeText(plan.bytes) + " free in " + Printable(preview.roomIn);
    text += knowFree ? "; " + SizeText(free) + " are free\n" : "\n";
    text += o.noTest ? "The members were not decoded (--no-test).\n" : "Every member was decoded and checked.\n";
    text += "Nothing was changed.\n";
    return Print(text) ? Done : BadUsage;
}

}  // namespace vok::cli
