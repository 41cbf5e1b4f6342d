#pragma once

#include <QString>

#include <memory>

// The desktop module's settings file, a Windows INI file: "[section]" lines
// and "key=value" lines. Section and key names are matched case-insensitively,
// as the Windows profile functions do. A line is read as UTF-8 when it is
// valid UTF-8, else as Windows-1252; section names are written in
// Windows-1252 (the handheld era's tools read them so), values in UTF-8 (a path
// may hold any character). Every line the program does not change is written
// back as it was read.
namespace toolkit::settings {

class IniFile
{
public:
    // Reads the file; a missing or unreadable file reads as empty.
    explicit IniFile(QString path);
    ~IniFile();

    QString value(const QString &section, const QString &key, const QString &defaultValue = {}) const;
    bool contains(const QString &section, const QString &key) const;

    // Changes or adds one key and writes the whole file at once, atomically
    // (a failed write leaves the former file as it was). Throws toolkit::Error.
    void setValue(const QString &section, const QString &key, const QString &value);

private:
    struct Private;
    std::unique_ptr<Private> d;
};

} // namespace toolkit::settings
