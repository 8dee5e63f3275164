// SPDX-License-Identifier: AGPL-3.0-or-later
#include "tarnfold/utils/file_utils.h"

#include <gtest/gtest.h>

#include <QStringList>
#include <QtGlobal>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <memory>
#include <optional>

#include <sys/stat.h>
#include <unistd.h>

#include "support/temp_dir.h"
#include "support/unprivileged.h"
#include "tarnfold/i18n.h"

namespace tarnfold {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

// Type labels come from the process-wide localisation service, which reads
// its settings from the home folder: point HOME at a private folder first.
class PrivateHome : public ::testing::Environment {
public:
    // GoogleTest calls this before the first test, so HOME is set before any test body asks for a
    // label. The folder is held in a member because it must outlive this call.
    void SetUp() override
    {
        home_ = std::make_unique<TempDir>();
        ::setenv("HOME", home_->path().c_str(), 1);
    }
    void TearDown() override { home_.reset(); }

private:
    std::unique_ptr<TempDir> home_;
};

// Registration happens during static initialisation, ahead of the test run. GoogleTest takes
// ownership of the environment and deletes it, so the pointer is never freed here.
[[maybe_unused]] const auto* const private_home = ::testing::AddGlobalTestEnvironment(new PrivateHome);

// Turns the outcome into a string so that a test can compare the exact message. Only
// FileAccessError is caught: another exception type escapes and fails the test, and a call that
// doesn't throw yields a text that matches no expected message.
std::string access_error(const std::function<void()>& action)
{
    try {
        action();
    } catch (const FileAccessError& e) {
        return e.what();
    }
    return "(no error)";
}

// Collects the log lines of one block.
class LogCapture {
public:
    // The previous handler is kept for the destructor to put back. Lines left by an earlier
    // capture are cleared, since the list outlives each object.
    LogCapture() { previous_ = qInstallMessageHandler(&LogCapture::handle); lines().clear(); }
    ~LogCapture() { qInstallMessageHandler(previous_); }
    // Qt's handler is a plain function pointer without user data, so the captured lines must live
    // in static storage rather than in the object.
    static QStringList& lines()
    {
        static QStringList captured;
        return captured;
    }

private:
    // Severity and context are dropped, and nothing is passed on to the previous handler, so
    // messages stay off the usual output while a capture exists.
    static void handle(QtMsgType, const QMessageLogContext&, const QString& message) { lines() << message; }
    QtMessageHandler previous_;
};

TEST(ListFolderFiles, ListsVisibleRegularFilesByNameFollowingLinks)
{
    TempDir folder;
    TempDir elsewhere;
    folder.write("b.txt", "bb");
    folder.write("A.pdf", "aaaa");
    folder.write(".hidden", "h");
    fs::create_directory(folder.path() / "c");
    // Seven bytes in the target let the test tell the size of the linked file from the size of the
    // link itself.
    const auto target = elsewhere.write("target.bin", std::string(7, 'x'));
    fs::create_symlink(target, folder.path() / "zz");
    // A link whose target is missing and a link to a directory must both be left out, because
    // neither resolves to a regular file.
    fs::create_symlink(elsewhere.path() / "gone", folder.path() / "broken");
    fs::create_directory_symlink(elsewhere.path(), folder.path() / "dirlink");

    const auto entries = list_folder_files(folder.path());
    // Entries keep the path and name of the link, not of its target: zz stays zz but reports 7
    // bytes.
    const std::vector<FileEntry> expected{
        {folder.path() / "A.pdf", "A.pdf", 4},
        {folder.path() / "b.txt", "b.txt", 2},
        {folder.path() / "zz", "zz", 7},
    };
    EXPECT_EQ(entries, expected);
}

TEST(ListFolderFiles, SortsByLowerCasedNameCodePointByCodePoint)
{
    TempDir folder;
    // Created out of order, so the result can't come from creation order. Lowering matters twice:
    // an unlowered 'A' (65) would sort before '_' (95), and É becomes é (U+00E9), which follows á
    // (U+00E1).
    for (const char* name : {"zoo.txt", "Écran.txt", "b.txt", "_x.txt", "A.pdf", "ábaco.txt"}) {
        folder.write(name, "");
    }
    std::vector<std::string> names;
    for (const auto& entry : list_folder_files(folder.path())) names.push_back(entry.name);
    // '_' sorts before the lowered 'a'; accented letters come after 'z'.
    EXPECT_EQ(names, (std::vector<std::string>{"_x.txt", "A.pdf", "b.txt", "zoo.txt", "ábaco.txt",
                                               "Écran.txt"}));
}

TEST(ListFolderFiles, FolderWithoutListableFilesGivesAnEmptyListAndLogsTheCount)
{
    TempDir folder;
    fs::create_directory(folder.path() / "sub");
    folder.write(".profile", "x");

    // Must exist before the listing call, or the log line would go to the default handler.
    LogCapture log;
    EXPECT_TRUE(list_folder_files(folder.path()).empty());
    const QString expected = QStringLiteral("Encontrados 0 archivos en %1")
                                 .arg(QString::fromStdString(folder.path().string()));
    // contains() matches a whole line, so the count and the folder path must both be exact.
    EXPECT_TRUE(LogCapture::lines().contains(expected)) << LogCapture::lines().join('\n').toStdString();
}

TEST(ListFolderFiles, MissingFolderOrFilePathIsAnAccessError)
{
    TempDir folder;
    const auto file = folder.write("plain.txt", "x");
    const auto missing = folder.path() / "missing";
    // A regular file given as the folder gets the same message as a path that doesn't exist.
    EXPECT_EQ(access_error([&] { list_folder_files(file); }), "La carpeta no existe: " + file.string());
    EXPECT_EQ(access_error([&] { list_folder_files(missing); }), "La carpeta no existe: " + missing.string());
}

// Existence is tested first, then the file type, then an actual read; the message carries just the
// file name, not the full path.
TEST(ValidateReadableFile, ReportsTheFirstFailingCheckByName)
{
    TempDir folder;
    const auto empty = folder.write("empty.txt", "");
    const auto data = folder.write("data.bin", "abc");
    fs::create_symlink(data, folder.path() / "link.bin");
    fs::create_symlink(folder.path() / "gone.bin", folder.path() / "broken.bin");
    fs::create_directory(folder.path() / "sub");

    struct Case {
        fs::path path;
        std::optional<std::string> message;  // nullopt: readable
    };
    // An empty file counts as readable although it yields no byte. A path below a regular file,
    // such as data.bin/inner.txt, is reported as missing rather than as a system error.
    const std::vector<Case> cases{
        {empty, std::nullopt},
        {data, std::nullopt},
        {folder.path() / "link.bin", std::nullopt},
        {folder.path() / "moved.pdf", "El archivo no existe: moved.pdf"},
        {folder.path() / "broken.bin", "El archivo no existe: broken.bin"},
        {data / "inner.txt", "El archivo no existe: inner.txt"},
        {folder.path() / "sub", "La ruta no es un archivo: sub"},
        // Reading address 0 of the process's own memory fails with an I/O error.
        {"/proc/self/mem", "No se pudo leer mem: Input/output error"},
    };
    for (const auto& c : cases) {
        if (c.message) {
            EXPECT_EQ(access_error([&] { validate_readable_file(c.path); }), *c.message) << c.path;
        } else {
            EXPECT_NO_THROW(validate_readable_file(c.path)) << c.path;
        }
    }
}

TEST(FilePermissions, RefusedAccessIsReported)
{
    // Root reads anything: the checks run as an ordinary user.
    testing::run_unprivileged([] {
        TempDir folder;
        const auto locked = folder.path() / "locked";
        fs::create_directory(locked);
        ::chmod(locked.c_str(), 0);
        // With mode 0 the folder can still be found through its parent, but its names can't be
        // read, which gives the permission message with the full path.
        EXPECT_EQ(access_error([&] { list_folder_files(locked); }),
                  "Sin permiso para leer la carpeta: " + locked.string());
        // Names readable but entries not searchable: the type test fails with a system error.
        ::chmod(locked.c_str(), 0755);
        // Writing the entry needs the 0755 mode just restored; it must exist so that the next
        // listing has something to examine.
        folder.write("locked/entry.txt", "x");
        ::chmod(locked.c_str(), 0444);
        EXPECT_THROW(list_folder_files(locked), fs::filesystem_error);
        ::chmod(locked.c_str(), 0755);

        const auto secret = folder.write("secret.txt", "x");
        ::chmod(secret.c_str(), 0);
        // Mode 0 on the file doesn't hide it: existence and type depend on the parent folder, so
        // only the read is refused.
        EXPECT_EQ(access_error([&] { validate_readable_file(secret); }), "Sin permiso para leer: secret.txt");

        // A parent that may not be searched is a system error, not a missing file.
        const auto closed = folder.path() / "closed";
        fs::create_directory(closed);
        const auto inside = closed / "inside.txt";
        folder.write("closed/inside.txt", "x");
        ::chmod(closed.c_str(), 0);
        // The file does exist, but its status can't be queried through the closed parent. Mode
        // 0755 is restored afterwards because deleting the content needs write and search rights
        // on the folder.
        EXPECT_THROW(validate_readable_file(inside), fs::filesystem_error);
        ::chmod(closed.c_str(), 0755);
    });
}

// The unit and the number of decimals follow from the exact byte count, before rounding. KB values
// show one decimal below 10 KB and none from there on; MB and GB keep one decimal.
TEST(FormatSize, UnitsAndRounding)
{
    // For example, 10239 bytes is 9.999 KB, still in the one-decimal range, so it prints 10.0 KB,
    // while 10240 prints 10 KB. Likewise 1048575 stays in KB and rounds up to 1024 KB. GB is the
    // largest unit, hence 5120.0 GB.
    const std::vector<std::pair<std::int64_t, std::string>> cases{
        {0, "0 B"},
        {5, "5 B"},
        {1023, "1023 B"},
        {1024, "1.0 KB"},
        {1536, "1.5 KB"},
        {10 * 1024 - 1, "10.0 KB"},
        {10240, "10 KB"},
        {10 * 1024 + 512, "10 KB"},  // 10.5: tie to even
        {11 * 1024 + 512, "12 KB"},  // 11.5: tie to even
        {512 * 1024, "512 KB"},
        {1048575, "1024 KB"},
        {1048576, "1.0 MB"},
        {52428800, "50.0 MB"},
        {1073741824, "1.0 GB"},
        {5120LL * 1073741824, "5120.0 GB"},
    };
    for (const auto& [bytes, text] : cases) EXPECT_EQ(format_size(bytes), text) << bytes;
}

TEST(FormatModified, LocalDayMonthYearHoursMinutes)
{
    std::tm local{};
    local.tm_year = 2024 - 1900;
    // Months count from zero, so 2 is March and prints as 03.
    local.tm_mon = 2;
    local.tm_mday = 5;
    local.tm_hour = 23;
    local.tm_min = 7;
    local.tm_sec = 59;
    // A negative value makes mktime work out whether daylight saving applies, so the test holds in
    // any local time zone.
    local.tm_isdst = -1;
    // At 23:07:59.75 the seconds must be cut off; rounding to the nearest minute would show 23:08.
    const double timestamp = static_cast<double>(std::mktime(&local)) + 0.75;
    EXPECT_EQ(format_modified(timestamp), "05/03/2024 23:07");

    local.tm_hour = 0;
    local.tm_min = 0;
    local.tm_sec = 0;
    // mktime overwrote this field with its own answer for 23:07, so it is reset before converting
    // midnight.
    local.tm_isdst = -1;
    EXPECT_EQ(format_modified(static_cast<double>(std::mktime(&local))), "05/03/2024 00:00");
}

TEST(FileKinds, SuffixKindAndLabelOfListedFiles)
{
    struct Case {
        std::string name;
        std::string extension;
        FileKind kind;
        std::string label;  // a literal label, or a localisation key starting with "type."
    };
    // The extension is the lower-cased part from the last dot, so data.tar.gz gives .gz. A
    // trailing dot or a single leading dot, as in .bashrc, gives none. Images and unlisted types
    // are labelled with the upper-cased suffix.
    const std::vector<Case> cases{
        {"Photo.JPG", ".jpg", FileKind::Image, "JPG"},
        {"Report.PDF", ".pdf", FileKind::Pdf, "PDF"},
        {"Makefile", "", FileKind::Other, "type.file"},
        {"data.tar.gz", ".gz", FileKind::Other, "GZ"},
        {"notes.", "", FileKind::Other, "type.file"},
        {".bashrc", "", FileKind::Other, "type.file"},
        {"clip.mp4", ".mp4", FileKind::Other, "MP4"},
        {"Letter.DocX", ".docx", FileKind::Docx, "type.docx"},
        {"sheet.xlsx", ".xlsx", FileKind::Xlsx, "type.xlsx"},
        {"old.XLS", ".xls", FileKind::Xls, "type.xls"},
        {"deck.pptx", ".pptx", FileKind::Pptx, "type.pptx"},
        {"deck.ppt", ".ppt", FileKind::Ppt, "type.ppt"},
        {"bundle.Zip", ".zip", FileKind::Zip, "type.zip"},
        {"scan.webp", ".webp", FileKind::Image, "WEBP"},
    };
    TempDir folder;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto path = folder.write(c.name, "12345");
        const auto item = FileItem::from_entry(FileEntry{path, c.name, 5});
        const bool is_key = c.label.starts_with("type.");
        const std::string label = is_key ? get_i18n().t(c.label) : c.label;
        if (is_key) {
            // If the lookup returned the key itself, the label comparison below could pass without
            // any real text. ASSERT ends the whole test here, so later cases don't run.
            ASSERT_NE(label, c.label) << "catalog text missing";
        }
        EXPECT_EQ(item.extension, c.extension);
        EXPECT_EQ(item.kind, c.kind);
        EXPECT_EQ(item.type_label, label);
        EXPECT_EQ(item.path, path);
        EXPECT_EQ(item.name, c.name);
        EXPECT_EQ(item.size, 5);
        // Converting back must give the original entry, with the name in its original case.
        EXPECT_EQ(item.to_entry(), (FileEntry{path, c.name, 5}));
    }
}

// Calls the classifier directly with the leading dot and mixed case, without the lowering seen in
// an item's extension.
TEST(FileKinds, ClassifyIsCaseInsensitive)
{
    EXPECT_EQ(classify_extension(".PDF"), FileKind::Pdf);
    EXPECT_EQ(classify_extension(".JpEg"), FileKind::Image);
    EXPECT_EQ(classify_extension(".PPTX"), FileKind::Pptx);
    EXPECT_EQ(classify_extension(""), FileKind::Other);
    EXPECT_EQ(classify_extension(".tar"), FileKind::Other);
}

TEST(FileItemFromEntry, ModificationTimeFollowsTheFileAndIsZeroWhenGone)
{
    TempDir folder;
    const auto path = folder.write("dated.txt", "x");
    // last_write_time takes file_clock times, whose epoch may differ from the Unix one, so the
    // Unix seconds are converted first.
    const auto stamp = std::chrono::file_clock::from_sys(std::chrono::sys_seconds{std::chrono::seconds{1700000000}});
    fs::last_write_time(path, stamp);
    EXPECT_DOUBLE_EQ(FileItem::from_entry({path, "dated.txt", 1}).modified_at, 1700000000.0);

    // A file that vanished after being listed must not throw: name, extension and size come from
    // the entry, and only the time, which needs the disk, falls back to zero.
    const auto gone = FileItem::from_entry({folder.path() / "gone.txt", "gone.txt", 3});
    EXPECT_EQ(gone.modified_at, 0.0);
    EXPECT_EQ(gone.extension, ".txt");
    EXPECT_EQ(gone.size, 3);
}

}  // namespace
}  // namespace tarnfold
