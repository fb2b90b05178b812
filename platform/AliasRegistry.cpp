// SPDX-License-Identifier: MIT
#include "platform/AliasRegistry.h"

#include <system_error>

#include "platform/Errors.h"
#include "platform/SystemText.h"
#include "platform/UserFolders.h"

namespace fs = std::filesystem;

namespace vok {

namespace {

constexpr const char* kBlanks = " \t\r";

std::string Trim(const std::string& s) {
    const auto first = s.find_first_not_of(kBlanks);
    if (first == std::string::npos) return {};
    const auto last = s.find_last_not_of(kBlanks);
    return s.substr(first, last - first + 1);
}

// ASCII only: the engine's names are ASCII, and a locale must not change what matches.
bool SameTextAscii(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        auto x = static_cast<unsigned char>(a[i]);
        auto y = static_cast<unsigned char>(b[i]);
        if (x >= 'A' && x <= 'Z') x = static_cast<unsigned char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = static_cast<unsigned char>(y - 'A' + 'a');
        if (x != y) return false;
    }
    return true;
}

}  // namespace

std::string ParamValue(const AliasParams& params, const std::string& name) {
    const std::string wanted = Trim(name);
    for (const auto& line : params) {
        const auto eq = line.find('=');
        if (eq == std::string::npos) continue;  // not a parameter line
        if (SameTextAscii(Trim(line.substr(0, eq)), wanted)) return line.substr(eq + 1);
    }
    return {};
}

AliasRegistry AliasRegistry::FromText(const std::string& text) {
    AliasRegistry registry;
    Section* current = nullptr;
    std::size_t pos = 0;
    // A file saved by a Windows editor may start with a byte-order mark.
    if (text.compare(0, 3, "\xEF\xBB\xBF") == 0) pos = 3;
    while (pos <= text.size()) {
        auto end = text.find('\n', pos);
        if (end == std::string::npos) end = text.size();
        const std::string line = Trim(text.substr(pos, end - pos));
        pos = end + 1;

        if (line.empty() || line[0] == ';' || line[0] == '#') continue;
        if (line[0] == '[') {
            const auto close = line.find(']');
            const std::string name = Trim(line.substr(1, close == std::string::npos ? std::string::npos : close - 1));
            registry.sections_.push_back({name, {}});
            current = &registry.sections_.back();
            continue;
        }
        const auto eq = line.find('=');
        if (!current || eq == std::string::npos) continue;  // outside a section, or not NAME=VALUE
        const std::string name = Trim(line.substr(0, eq));
        std::string value = Trim(line.substr(eq + 1));
        // As a shell would read it: a user writes ~/vokdata meaning the home folder, never a
        // folder named "~" in whatever folder the program starts in.
        if (SameTextAscii(name, "PATH") && value.rfind("~/", 0) == 0)
            value = TextOfPath(UserHomeFolder() / PathOfText(value.substr(2)));
        current->lines.push_back(name + "=" + value);
    }
    return registry;
}

AliasRegistry AliasRegistry::FromFile(const fs::path& file) {
    std::string text;
    try {
        text = ReadUserFile(file, kMaxFileSize);
    } catch (const std::system_error& e) {
        throw EDBEngineError("Cannot read the alias file " + TextOfPath(file) + ": " + e.code().message());
    } catch (const NotPlainFile&) {
        throw EDBEngineError("Cannot read the alias file " + TextOfPath(file) +
                             ": it is not a plain file (a device, a FIFO or a socket)");
    } catch (const TooLargeFile&) {
        throw EDBEngineError("Cannot read the alias file " + TextOfPath(file) + ": it is larger than 1 MB, " +
                             "far more than any set of aliases needs");
    }
    AliasRegistry registry = FromText(text);
    registry.source_ = file;
    return registry;
}

AliasRegistry AliasRegistry::FromEnvironment() {
    if (const auto named = EnvironmentValue("VOK_ALIASES"); named && !named->empty())
        return FromFile(PathOfText(*named));

    const fs::path file = DefaultAliasFile();
    std::error_code ec;
    // A default file that exists but cannot be read is reported, never replaced silently.
    if (fs::symlink_status(file, ec).type() != fs::file_type::not_found) return FromFile(file);

    AliasRegistry registry;
    const fs::path base = DefaultDataHome();
    registry.sections_.push_back({"UserData", {"PATH=" + TextOfPath(base / "UserData")}});
    registry.sections_.push_back({"LOCALDATA", {"PATH=" + TextOfPath(base / "LocalData")}});
    registry.embedded_ = true;
    return registry;
}

AliasParams AliasRegistry::GetAliasParams(const std::string& alias) const {
    for (const auto& section : sections_)
        if (SameTextAscii(section.name, alias)) return section.lines;  // first section wins
    std::string where;
    if (embedded_)
        where = " in the built-in aliases";
    else if (!source_.empty())
        where = " in " + TextOfPath(source_);
    throw EDBEngineError("Alias " + alias + " not found" + where);
}

fs::path DefaultAliasFile() { return UserConfigFolder() / "vok" / "aliases.ini"; }

fs::path DefaultDataHome() { return UserDataFolder() / "vok"; }

}  // namespace vok
