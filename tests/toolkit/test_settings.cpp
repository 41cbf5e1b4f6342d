// The desktop module's settings file: names in either encoding, every line the
// program does not change written back as it was, atomic writes.
#include "toolkit/core/error.h"
#include "toolkit/settings/inifile.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/mount.h>

using toolkit::settings::IniFile;

namespace {

const QString Configuracoes = QStringLiteral("Configurações");
const QString PastaDestino = QStringLiteral("Pasta Destino");

// "Configurações" in Windows-1252 and in UTF-8.
const QByteArray sectionAnsi = QByteArray("[Configura\xE7\xF5"
                                          "es]");
const QByteArray sectionUtf8 = QByteArray("[Configura\xC3\xA7\xC3\xB5"
                                          "es]");

// Each test gets a fresh temporary folder, so the settings file does not exist until a test writes
// it, and every test starts from known bytes.
class IniFileTest : public ::testing::Test
{
protected:
    QString path() const { return dir.filePath(QStringLiteral("sincronizador.ini")); }

    // Writes the raw bytes with no text conversion, so a test controls the exact encoding and line
    // breaks; a failed ASSERT here returns only from this helper, not from the calling test.
    void write(const QByteArray &bytes) const
    {
        QFile f(path());
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        ASSERT_EQ(f.write(bytes), bytes.size());
    }

    // Returns an empty array when the file cannot be opened, so a missing file and an empty one
    // compare alike.
    QByteArray read() const
    {
        QFile f(path());
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }

    QTemporaryDir dir;
};

// Nothing has been written to the path, so IniFile must treat the absent file as empty: contains()
// is false and value() hands back the caller's default unchanged.
TEST_F(IniFileTest, shouldReadAMissingFileAsEmpty)
{
    IniFile ini(path());
    EXPECT_FALSE(ini.contains(Configuracoes, PastaDestino));
    EXPECT_EQ(ini.value(Configuracoes, PastaDestino, QStringLiteral("/prog/")), QStringLiteral("/prog/"));
}

// One parameter row; its name also becomes the generated test name through the lambda at the end
// of INSTANTIATE_TEST_SUITE_P.
struct ReadCase
{
    const char *name;
    QByteArray file;
    QString expected; // the value of Pasta Destino, or null when there is none
};

class IniFileReadTest : public IniFileTest, public ::testing::WithParamInterface<ReadCase>
{
};

TEST_P(IniFileReadTest, shouldFindTheExchangeFolder)
{
    write(GetParam().file);
    IniFile ini(path());
    EXPECT_EQ(ini.contains(Configuracoes, PastaDestino), !GetParam().expected.isNull());
    EXPECT_EQ(ini.value(Configuracoes, PastaDestino, QStringLiteral("<none>")),
        GetParam().expected.isNull() ? QStringLiteral("<none>") : GetParam().expected);
}

// Rows mix encodings within one line, blanks around names and values and a missing final break,
// then cases where the key must not be found: another section, no section, a ';' comment line, a
// second section of the same name and bytes that are not text. NotText gives an explicit length of
// 8 because its data starts with a zero byte, which would otherwise end the literal at once.
INSTANTIATE_TEST_SUITE_P(Files, IniFileReadTest,
    ::testing::Values(
        ReadCase { "SectionInAnsiValueInUtf8", sectionAnsi + "\r\nPasta Destino=/dados/S\xC3\xA3o Paulo\r\n",
            QStringLiteral("/dados/São Paulo") },
        ReadCase { "SectionInUtf8", sectionUtf8 + "\nPasta Destino=/dados\n", QStringLiteral("/dados") },
        ReadCase {
            "ValueInAnsi", sectionAnsi + "\r\nPasta Destino=/dados/S\xE3o \x80\r\n", QStringLiteral("/dados/São €") },
        ReadCase { "NamesIgnoreCaseAndBlanks",
            "[CONFIGURA\xC7\xD5"
            "ES]\r\n  pasta destino =  /x y \r\n",
            QStringLiteral("/x y") },
        ReadCase { "NoLineBreakAtTheEnd", sectionAnsi + "\r\nPasta Destino=/z", QStringLiteral("/z") },
        ReadCase { "EmptyValue", sectionAnsi + "\r\nPasta Destino=\r\n", QString(QLatin1String("")) },
        ReadCase { "KeyInAnotherSection", "[Dispositivo]\r\nPasta Destino=/w\r\n", QString() },
        ReadCase { "NoSection", "Pasta Destino=/w\r\n", QString() },
        ReadCase { "CommentedOut", sectionAnsi + "\r\n;Pasta Destino=/w\r\n", QString() },
        ReadCase { "FirstSectionOfTheNameCounts",
            sectionAnsi + "\r\nOutra=1\r\n" + sectionUtf8 + "\r\nPasta Destino=/w\r\n", QString() },
        ReadCase { "NotText", QByteArray("\x00\xFF\xFE[\r\n=\r\n", 8), QString() }),
    [](const auto &info) { return std::string(info.param.name); });

// Storing into an absent file creates it with CRLF breaks, the section header in ANSI and the
// value in UTF-8. The value is then read back through a new IniFile and through the same object,
// so the file and the in-memory state must agree.
TEST_F(IniFileTest, shouldCreateTheFileWithTheSectionInAnsiAndTheValueInUtf8)
{
    IniFile ini(path());
    ini.setValue(Configuracoes, PastaDestino, QStringLiteral("/dados/São Paulo/日本"));
    EXPECT_EQ(read(), sectionAnsi + "\r\nPasta Destino=/dados/S\xC3\xA3o Paulo/\xE6\x97\xA5\xE6\x9C\xAC\r\n");
    EXPECT_EQ(IniFile(path()).value(Configuracoes, PastaDestino), QStringLiteral("/dados/São Paulo/日本"));
    EXPECT_EQ(ini.value(Configuracoes, PastaDestino), QStringLiteral("/dados/São Paulo/日本"));
}

// Only the matched line is rewritten; every other byte must stay, including ANSI text in a
// comment, another key in the same section and a key of the same name in another section.
TEST_F(IniFileTest, shouldChangeOnlyTheOneKeyAndKeepEveryOtherLine)
{
    const QByteArray before = "; configura\xE7\xE3o do sincronizador\r\n"
                              "[Dispositivo]\r\n"
                              "Pasta=/media/coletor\r\n"
                              "\r\n"
        + sectionAnsi
        + "\r\n"
          "pasta destino = /antiga\r\n"
          "Outra=\xE7\r\n"
          "[Outra Se\xE7\xE3o]\r\n"
          "Pasta Destino=/nao/mexer\r\n";
    write(before);
    IniFile(path()).setValue(Configuracoes, PastaDestino, QStringLiteral("/nova"));
    // The expected bytes come from the input: "pasta destino = /antiga" becomes "pasta
    // destino=/nova", so the key keeps the file's spelling and the blanks around '=' are dropped.
    QByteArray expected = before;
    expected.replace("pasta destino = /antiga", "pasta destino=/nova");
    EXPECT_EQ(read(), expected);
    // Reading the rewritten file again shows that the untouched sections still parse to their old
    // values, not just that their bytes survived.
    const IniFile again(path());
    EXPECT_EQ(again.value(QStringLiteral("Dispositivo"), QStringLiteral("Pasta")), QStringLiteral("/media/coletor"));
    EXPECT_EQ(again.value(QStringLiteral("Outra Seção"), PastaDestino), QStringLiteral("/nao/mexer"));
}

// Files whose lines end differently from line to line (found by fuzzing):
// each line keeps its own break, so the device folder reads the same after
// the exchange folder is stored.
TEST_F(IniFileTest, shouldKeepEachLinesOwnBreakWhenAnotherKeyChanges)
{
    // Each input mixes LF, CR and CRLF breaks; the first also has a header with no closing bracket
    // and a key named "Pasta Desino", which is not the key being stored.
    const QList<QByteArray> files = {
        QByteArray("[Conf\nPasta Desino=/hom:/e\n\r\n[Dispositivo]\r\nPasta=r\r\r\n"),
        QByteArray("\n\t\r\r\n") + sectionAnsi + "\r\nPasta Destino=/\n\r\n[Dispositivo]\r\nPasta=\t\r\r\nr\r\n",
        QByteArray("[Dispositivo]\nPasta=/m\r"),
    };
    for (const QByteArray &before : files) {
        write(before);
        // The device folder is read before the write, so the check compares with however the
        // parser reads that line rather than with a hand-written value.
        const QString device = IniFile(path()).value(QStringLiteral("Dispositivo"), QStringLiteral("Pasta"));
        IniFile(path()).setValue(Configuracoes, PastaDestino, QStringLiteral("/nova"));
        const IniFile after(path());
        // The input bytes are streamed into the failure message so a failing file can be seen.
        EXPECT_EQ(after.value(QStringLiteral("Dispositivo"), QStringLiteral("Pasta")), device) << before.toStdString();
        EXPECT_EQ(after.value(Configuracoes, PastaDestino), QStringLiteral("/nova")) << before.toStdString();
    }
}

// A missing key goes after the last line of its section, before the blank line that ends it, and
// takes the file's LF breaks.
TEST_F(IniFileTest, shouldAddAMissingKeyAtTheEndOfItsSection)
{
    write(sectionAnsi + "\nOutra=1\n\n[Dispositivo]\nPasta=/m\n");
    IniFile(path()).setValue(Configuracoes, PastaDestino, QStringLiteral("/d"));
    EXPECT_EQ(read(), sectionAnsi + "\nOutra=1\nPasta Destino=/d\n\n[Dispositivo]\nPasta=/m\n");
}

// When the section is absent, the last line first gets a break, then a blank line, the new ANSI
// header and the key follow, all with the file's CRLF breaks.
TEST_F(IniFileTest, shouldAddAMissingSectionAtTheEnd)
{
    write("[Dispositivo]\r\nPasta=/m");
    IniFile(path()).setValue(Configuracoes, PastaDestino, QStringLiteral("/d"));
    EXPECT_EQ(read(), "[Dispositivo]\r\nPasta=/m\r\n\r\n" + sectionAnsi + "\r\nPasta Destino=/d\r\n");
}

// A section name with a character outside the ANSI code page is written in UTF-8 instead; reading
// it back with different letter case in both names still finds the value.
TEST_F(IniFileTest, shouldKeepASectionNameOutsideTheAnsiCodePageInUtf8)
{
    IniFile(path()).setValue(QStringLiteral("Seção ✓"), QStringLiteral("k"), QStringLiteral("v"));
    EXPECT_EQ(read(), QByteArray("[Se\xC3\xA7\xC3\xA3o \xE2\x9C\x93]\r\nk=v\r\n"));
    EXPECT_EQ(IniFile(path()).value(QStringLiteral("seção ✓"), QStringLiteral("K")), QStringLiteral("v"));
}

// A value with a line break would add a new section header to the file, so setValue throws
// toolkit::Error and the bytes on disk stay exactly as written.
TEST_F(IniFileTest, shouldRefuseAValueWithALineBreak)
{
    write("[Dispositivo]\r\nPasta=/m\r\n");
    IniFile ini(path());
    EXPECT_THROW(ini.setValue(Configuracoes, PastaDestino, QStringLiteral("/a\r\n[Dispositivo]")), toolkit::Error);
    EXPECT_EQ(read(), "[Dispositivo]\r\nPasta=/m\r\n");
}

// The folder makes the path exist without being readable as a file: the object reads as empty, yet
// refuses to write rather than replace what it could not load.
TEST_F(IniFileTest, shouldNotWriteOverAFileItCouldNotRead)
{
    // A folder where the file should be: there is something, and it cannot be read.
    ASSERT_TRUE(QDir(dir.path()).mkdir(QStringLiteral("sincronizador.ini")));
    IniFile ini(path());
    EXPECT_FALSE(ini.contains(Configuracoes, PastaDestino));
    EXPECT_THROW(ini.setValue(Configuracoes, PastaDestino, QStringLiteral("/d")), toolkit::Error);
    // The folder is still in place, so nothing was renamed or written over it.
    EXPECT_TRUE(QFileInfo(path()).isDir());
}

// A settings file on a file system mounted read-only: the write fails with an
// error and the file stays as it was.
TEST_F(IniFileTest, shouldLeaveTheFileAsItWasWhenTheWriteFails)
{
    // Mounting needs privileges; without them the test is skipped, not failed.
    const QString mountPoint = dir.filePath(QStringLiteral("ro"));
    ASSERT_TRUE(QDir(dir.path()).mkdir(QStringLiteral("ro")));
    const QByteArray mp = QFile::encodeName(mountPoint);
    if (::mount("tmpfs", mp.constData(), "tmpfs", 0, "size=64k") != 0)
        GTEST_SKIP() << "cannot mount a tmpfs here (tests need to run as root)";
    const QString file = mountPoint + QStringLiteral("/sincronizador.ini");
    const QByteArray before = sectionAnsi + "\r\nPasta Destino=/antiga\r\n";
    {
        QFile f(file);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(before);
    }
    // The file is written while the tmpfs is writable, then the mount is made read-only so the
    // write inside setValue must fail.
    ASSERT_EQ(::mount("tmpfs", mp.constData(), "tmpfs", MS_REMOUNT | MS_RDONLY, "size=64k"), 0);
    IniFile ini(file);
    EXPECT_THROW(ini.setValue(Configuracoes, PastaDestino, QStringLiteral("/nova")), toolkit::Error);
    // After the failed write the object still reports the old value, so it does not update its
    // memory before the file is stored.
    EXPECT_EQ(ini.value(Configuracoes, PastaDestino), QStringLiteral("/antiga"));
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    // The bytes on disk are identical to the ones written, so a failed write leaves no partial or
    // truncated file.
    EXPECT_EQ(f.readAll(), before);
    // The file is closed before unmounting, since an open file keeps the mount busy.
    f.close();
    ::umount(mp.constData());
}

} // namespace
