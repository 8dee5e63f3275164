// SPDX-License-Identifier: AGPL-3.0-or-later
#include "tarnfold/payload/file_service.h"

#include <gtest/gtest.h>

#include <functional>

#include "support/log_capture.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"
#include "support/zip_reader.h"
#include "tarnfold/utils/file_utils.h"
#include "tarnfold/utils/text.h"

namespace tarnfold {
namespace {

namespace fs = std::filesystem;
using testing::LogCapture;
using testing::read_zip;
using testing::ScopedEnv;
using testing::TempDir;

// Checks how a selection of paths becomes a payload to send, and what cleanup later removes. One
// distinct file is handed back under its own path, while several are packed into a zip inside a
// new private folder in the temporary directory. That folder belongs to the payload: cleanup
// deletes it whole when is_temporary is set and leaves the user's files alone. The tests compare
// the returned payload, the entries left in the temporary directory and the captured log, so a
// leftover folder or a stray message fails them. Refusals are read as text through access_error.
constexpr const char* CATEGORY = "tarnfold.payload.file_service";

// The user's files live in `files`; the temporary directory is redirected to
// an empty folder of its own so that the service's folders can be counted.
class FileServiceTest : public ::testing::Test {
protected:
    fs::path file(const std::string& name, const std::string& content = "content")
    {
        return sandbox.file(name, content);
    }

    std::vector<fs::path> temp_entries() const { return sandbox.temporaries(); }

    // Must stay above the two references, which are taken from it: members are built in
    // declaration order.
    testing::Sandbox sandbox;
    const fs::path& files_dir = sandbox.files();
    const fs::path& temp_dir = sandbox.temp();
    FileService service;
    // Googletest builds a new fixture object for each test, so no messages carry over from one
    // test to the next.
    LogCapture logs;
};

// Runs the action and returns the text of the FileAccessError it throws. An action that succeeds
// yields "(no error)", which matches none of the expected messages, and an exception of another
// type passes through and fails the test.
std::string access_error(const std::function<void()>& action)
{
    try {
        action();
    } catch (const FileAccessError& error) {
        return error.what();
    }
    return "(no error)";
}

TEST_F(FileServiceTest, OneFileIsSentItselfAndCleanupLeavesItAlone)
{
    const fs::path report = file("report.pdf");

    const PreparedPayload payload = service.prepare_payload({report});

    EXPECT_EQ(payload.path, report);
    EXPECT_EQ(payload.filename, "report.pdf");
    EXPECT_FALSE(payload.is_temporary);
    EXPECT_FALSE(payload.original_filename || payload.original_size || payload.original_sha256);
    EXPECT_FALSE(payload.preview_path);
    EXPECT_EQ(payload.compression, COMPRESSION_NONE);
    EXPECT_FALSE(payload.auto_extract);
    EXPECT_TRUE(temp_entries().empty());
    EXPECT_EQ(logs.messages(CATEGORY),
              std::vector<QString>{QStringLiteral("Transferencia de un solo archivo: ") + qstr(report)});

    // Cleanup of a temporary payload removes the parent folder of its path. Done here, that would
    // take the whole files folder, so both the file and the folder are checked.
    service.cleanup(payload);
    EXPECT_TRUE(fs::exists(report));
    EXPECT_TRUE(fs::exists(files_dir));
}

TEST_F(FileServiceTest, SeveralFilesBecomeOneTemporaryArchiveThatCleanupRemoves)
{
    // The escape \xB1 ends at 'o', which is not a hexadecimal digit, so the literal needs no
    // splitting.
    const std::string accented = "a\xC3\xB1o.txt";  // "año.txt"
    const fs::path c = file("c.txt", std::string(10'000, 'c'));
    const fs::path a = file("a.txt", "first");
    const fs::path n = file(accented, "third");
    fs::permissions(a, fs::perms(0640));
    // Zip entries store DOS time in steps of two seconds: 16 survives the round trip, while 15
    // would come back as 14.
    testing::set_mtime(a, testing::local_time(2020, 2, 29, 13, 14, 16));

    // The order c, a, n is not alphabetical, so the entry checks below prove that the archive
    // keeps the order given.
    const PreparedPayload payload = service.prepare_payload({c, a, n});

    EXPECT_EQ(payload.filename, "Pollenwick.zip");
    EXPECT_EQ(payload.path.filename(), "Pollenwick.zip");
    EXPECT_TRUE(payload.is_temporary);
    EXPECT_EQ(payload.compression, COMPRESSION_NONE);
    EXPECT_FALSE(payload.auto_extract || payload.original_filename || payload.preview_path);
    const fs::path folder = payload.path.parent_path();
    EXPECT_EQ(temp_entries(), std::vector<fs::path>{folder});
    EXPECT_TRUE(folder.filename().string().starts_with("tarnfold_"));
    // The folder is 0700: the mask keeps the mode bits, and equality with owner_all means that
    // group and others have no access.
    EXPECT_EQ(fs::status(folder).permissions() & fs::perms::all, fs::perms::owner_all);
    EXPECT_EQ(testing::entries_of(folder).size(), 2u) << "the archive and the folder's lock";

    const auto entries = read_zip(payload.path);
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[0].name, "c.txt");
    EXPECT_EQ(entries[1].name, "a.txt");
    EXPECT_EQ(entries[2].name, accented);
    EXPECT_EQ(entries[0].content, std::string(10'000, 'c'));
    EXPECT_EQ(entries[1].content, "first");
    EXPECT_EQ(entries[2].content, "third");
    // Method 8 is deflate. It is expected even for "first", too short to gain from it, so entries
    // are not stored raw because of their size.
    for (const auto& entry : entries) EXPECT_EQ(entry.method, 8) << entry.name;
    EXPECT_TRUE(entries[2].utf8_flag());
    // The mode stored in a zip entry can also hold file type bits, so the mask keeps just the nine
    // permission bits set above.
    EXPECT_EQ(entries[1].unix_mode() & 0777, 0640u);
    EXPECT_EQ(entries[1].dos_date, testing::dos_date(2020, 2, 29));
    EXPECT_EQ(entries[1].dos_time, testing::dos_time(13, 14, 16));
    EXPECT_EQ(logs.messages(CATEGORY),
              std::vector<QString>{QStringLiteral("Creando ZIP temporal con 3 archivos: ") + qstr(payload.path)});

    logs.clear();
    service.cleanup(payload);
    EXPECT_FALSE(fs::exists(folder));
    EXPECT_TRUE(fs::exists(c) && fs::exists(a) && fs::exists(n));
    EXPECT_EQ(logs.messages(CATEGORY), std::vector<QString>{QStringLiteral("Eliminado temporal ") + qstr(folder)});

    // The folder is already gone: nothing to do and nothing to say.
    logs.clear();
    service.cleanup(payload);
    EXPECT_TRUE(logs.lines().empty());
}

TEST_F(FileServiceTest, NamesThatAreNotUtf8AreSentUnderValidUtf8Names)
{
    // "café.txt" written in Latin-1: the file is read through its real path,
    // its name travels as UTF-8 with U+FFFD for the byte that is not.
    const fs::path latin1 = file("caf\xe9.txt", "espresso");
    const PreparedPayload single = service.prepare_payload({latin1});
    EXPECT_EQ(single.path, latin1);
    // EF BF BD is U+FFFD in UTF-8, so the single byte E9 becomes three and the name grows from 8
    // bytes to 10.
    EXPECT_EQ(single.filename, "caf\xef\xbf\xbd.txt");

    const PreparedPayload archive = service.prepare_payload({latin1, file("tea.txt", "green")});
    const auto entries = read_zip(archive.path);
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].name, "caf\xef\xbf\xbd.txt");
    EXPECT_TRUE(entries[0].utf8_flag());
    EXPECT_EQ(entries[0].content, "espresso");
    service.cleanup(archive);
}

// Different spellings of one path count as one file, and the first spelling is the one kept. Path
// equality is lexical, so "sub/./a.txt" is not equal to "sub/a.txt" and the dot case would fail if
// the service returned a normalized path.
TEST_F(FileServiceTest, RepeatedPathsCountOnceInFirstOrder)
{
    struct Case {
        const char* label;
        std::vector<std::string> given;  // relative to the files folder
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        {"same path twice", {"a.txt", "a.txt"}, {"a.txt"}},
        {"dot segment", {"sub/./a.txt", "sub/a.txt"}, {"sub/./a.txt"}},
        {"double slash and parent segment", {"sub//a.txt", "sub/x/../a.txt"}, {"sub//a.txt"}},
        {"repeat among others", {"b.txt", "a.txt", "b.txt", "./a.txt"}, {"b.txt", "a.txt"}},
    };
    // The folder x has to exist, because the system walks through it to resolve "sub/x/../a.txt".
    fs::create_directories(files_dir / "sub" / "x");
    file("a.txt", "A");
    file("b.txt", "B");
    file("sub/a.txt", "SA");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        std::vector<fs::path> given;
        for (const auto& name : c.given) given.push_back(files_dir / name);

        const PreparedPayload payload = service.prepare_payload(given);

        // When the repeats leave one file, it is sent itself as if chosen alone, with no archive
        // to read or clean up.
        if (c.expected.size() == 1) {
            EXPECT_EQ(payload.path, files_dir / c.expected[0]);
            EXPECT_FALSE(payload.is_temporary);
        } else {
            const auto entries = read_zip(payload.path);
            ASSERT_EQ(entries.size(), c.expected.size());
            for (std::size_t i = 0; i < entries.size(); ++i) EXPECT_EQ(entries[i].name, c.expected[i]);
            service.cleanup(payload);
        }
    }
}

TEST_F(FileServiceTest, RefusesBadChoicesBeforeCreatingAnything)
{
    const fs::path good = file("good.txt");
    const fs::path gone = file("gone.txt");
    fs::remove(gone);
    fs::create_directories(files_dir / "folder");
    struct Case {
        const char* label;
        std::vector<fs::path> paths;
        std::string message;
    };
    // The last row has two bad paths, the folder before the missing file, and its message is about
    // the folder, so paths are judged in the order given. Messages carry the bare file name, not
    // the full path.
    const Case cases[] = {
        {"nothing ticked", {}, "No hay archivos seleccionados."},
        {"ticked file deleted", {good, gone}, "El archivo no existe: gone.txt"},
        {"not a file", {files_dir / "folder", good}, "La ruta no es un archivo: folder"},
        {"first failure decides", {good, files_dir / "folder", gone}, "La ruta no es un archivo: folder"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(access_error([&] { service.prepare_payload(c.paths); }), c.message);
        EXPECT_TRUE(temp_entries().empty());
    }
}

TEST_F(FileServiceTest, ArchiveFailureRemovesItsFolder)
{
    // Two ticked files with one name cannot share the archive's flat namespace.
    fs::create_directories(files_dir / "one");
    fs::create_directories(files_dir / "two");
    const fs::path first = file("one/same.txt", "1");
    const fs::path second = file("two/same.txt", "2");

    const std::string message = access_error([&] { service.prepare_payload({first, second}); });

    EXPECT_TRUE(message.starts_with("No se pudo crear el archivo ZIP: ")) << message;
    EXPECT_NE(message.find("same.txt"), std::string::npos) << message;
    // The folder is made before the name clash shows up while writing, so the failing call has to
    // remove it itself: the caller gets no payload to clean up.
    EXPECT_TRUE(temp_entries().empty());
}

TEST_F(FileServiceTest, TemporaryFolderFailureIsTheSystemError)
{
    const fs::path a = file("a.txt");
    const fs::path b = file("b.txt");
    // A regular file as TMPDIR makes it impossible to create a folder there. Two files are needed,
    // since a single one is sent without any folder.
    ScopedEnv not_a_folder("TMPDIR", a.string());

    EXPECT_THROW(service.prepare_payload({a, b}), fs::filesystem_error);
}

TEST_F(FileServiceTest, CleanupWarnsWhenTheFolderCannotBeExamined)
{
    // A name too long for the file system makes the existence test itself fail.
    PreparedPayload payload;
    // Linux file systems commonly limit a name to 255 bytes, so looking up 300 gives an error
    // rather than a plain "does not exist".
    payload.path = temp_dir / std::string(300, 'x') / "Pollenwick.zip";
    payload.filename = "Pollenwick.zip";
    payload.is_temporary = true;

    EXPECT_NO_THROW(service.cleanup(payload));

    ASSERT_EQ(logs.lines().size(), 1u);
    EXPECT_EQ(logs.lines()[0].type, QtWarningMsg);
    // Only the start is compared, up to the line break after the folder, because the rest of the
    // message is left open by this test.
    EXPECT_TRUE(logs.lines()[0].message.startsWith(QStringLiteral("No se pudo eliminar el temporal ")
                                                   + qstr(payload.path.parent_path()) + '\n'));
}

TEST_F(FileServiceTest, CleanupIgnoresMissingAndNonTemporaryPayloads)
{
    const fs::path mine = file("mine.txt");
    PreparedPayload own;
    own.path = mine;
    // is_temporary is left at its default, which has to mean "the user's own file" for the checks
    // below to hold.
    own.filename = "mine.txt";

    service.cleanup(std::nullopt);
    service.cleanup(own);

    EXPECT_TRUE(fs::exists(mine));
    EXPECT_TRUE(logs.lines().empty());
}

}  // namespace
}  // namespace tarnfold
