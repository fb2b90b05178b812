// SPDX-License-Identifier: MIT
#pragma once
// The database session's aliases: named lists of NAME=VALUE parameters, read from one
// INI-form file. Values are literal (a backslash is an ordinary character), which is why
// this is not QSettings.

#include <cstddef>
#include <filesystem>
#include <string>
#include <vector>

namespace vok {

using AliasParams = std::vector<std::string>;  // "NAME=VALUE" lines, in file order

// The value of NAME in a parameter list: names compared ignoring case, the first matching
// line wins, the value is the text after the first "="; a missing name gives "".
std::string ParamValue(const AliasParams& params, const std::string& name);

class IAliasRegistry {
public:
    virtual ~IAliasRegistry() = default;
    // Throws EDBEngineError naming the alias when there is no such alias.
    virtual AliasParams GetAliasParams(const std::string& alias) const = 0;
};

class AliasRegistry : public IAliasRegistry {
public:
    // Parses INI text: "[Alias]" sections, then NAME=VALUE lines. Blank lines and lines
    // starting with ";" or "#" are ignored.
    static AliasRegistry FromText(const std::string& text);
    // A file larger than this is no aliases file; it is refused before it fills the memory.
    static constexpr std::size_t kMaxFileSize = 1 << 20;

    // Reads the file; a file that cannot be read, is not a plain file or is larger than
    // kMaxFileSize is an EDBEngineError naming it.
    static AliasRegistry FromFile(const std::filesystem::path& file);
    // VOK_ALIASES, else $XDG_CONFIG_HOME/vok/aliases.ini; when that default file does not
    // exist, the embedded default (UserData and LOCALDATA under $XDG_DATA_HOME/vok/).
    static AliasRegistry FromEnvironment();

    AliasParams GetAliasParams(const std::string& alias) const override;

    // True for the embedded default, whose LOCALDATA folder the caller prepares.
    bool IsEmbeddedDefault() const { return embedded_; }
    // Where the registry came from, for messages; empty for the embedded default.
    const std::filesystem::path& Source() const { return source_; }

private:
    struct Section {
        std::string name;
        AliasParams lines;
    };
    std::vector<Section> sections_;
    bool embedded_ = false;
    std::filesystem::path source_;
};

// The default registry file's place: $XDG_CONFIG_HOME/vok/aliases.ini (~/.config/...).
std::filesystem::path DefaultAliasFile();
// The embedded default's base folder: $XDG_DATA_HOME/vok (~/.local/share/vok).
std::filesystem::path DefaultDataHome();

}  // namespace vok
