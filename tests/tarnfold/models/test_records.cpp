// SPDX-License-Identifier: AGPL-3.0-or-later
#include "tarnfold/constants.h"
#include "tarnfold/models/transfer.h"

#include <gtest/gtest.h>

#include "support/temp_dir.h"

namespace tarnfold {
namespace {

// Checks small rules of the transfer records: how a QR count becomes a grid and is limited to the
// offered values, which fields with_original replaces, and which path serves as the preview. The
// two preview tests belong together, as PreparedPayload returns its path unseen while Transfer
// first checks that the file exists.
TEST(GridShape, CountsMapToRowsAndColumns)
{
    // Three codes take the 2 by 2 grid and leave a cell free; zero and negative counts get that
    // grid too.
    const std::pair<int, std::pair<int, int>> cases[] = {
        {1, {1, 1}}, {2, {1, 2}}, {3, {2, 2}}, {4, {2, 2}}, {0, {2, 2}}, {-1, {2, 2}}};
    for (const auto& [count, shape] : cases) EXPECT_EQ(qr_grid_shape(count), shape) << count;
}

TEST(GridShape, NormalizeKeepsOnlyTheOffers)
{
    // Every value other than 1, 2 and 4 becomes 4, also 3, which lies between two offers.
    const std::pair<int, int> cases[] = {{1, 1}, {2, 2}, {4, 4}, {3, 4}, {0, 4}, {8, 4}, {-2, 4}};
    for (const auto& [value, expected] : cases) EXPECT_EQ(normalize_qr_count(value), expected) << value;
}

TEST(PreparedPayload, WithOriginalReplacesOnlyTheFiveFields)
{
    PreparedPayload p{"/tmp/a.zip", "a.zip", true};
    p.original_filename = "old";
    p.original_size = 5;
    p.original_sha256 = "AA";
    p.compression = COMPRESSION_ZIP;
    p.auto_extract = true;
    p.preview_path = "/tmp/a.txt";

    // Each new value differs from the one set above, so a field left as it was would show. The
    // nullopt must clear the old name, not keep it.
    const PreparedPayload q = p.with_original(std::nullopt, 0, "BB", COMPRESSION_NONE, false);
    EXPECT_EQ(q.path, p.path);
    EXPECT_EQ(q.filename, "a.zip");
    EXPECT_TRUE(q.is_temporary);
    EXPECT_EQ(q.preview_path, p.preview_path);
    EXPECT_FALSE(q.original_filename.has_value());
    EXPECT_EQ(q.original_size, 0);
    EXPECT_EQ(q.original_sha256, "BB");
    EXPECT_EQ(q.compression, COMPRESSION_NONE);
    EXPECT_FALSE(q.auto_extract);
}

TEST(PreparedPayload, ResolvedPreviewDoesNotLookAtTheDisk)
{
    PreparedPayload p{"/nonexistent/file.bin", "file.bin", false};
    EXPECT_EQ(p.resolved_preview_path(), "/nonexistent/file.bin");
    p.preview_path = "/nonexistent/preview.pdf";
    EXPECT_EQ(p.resolved_preview_path(), "/nonexistent/preview.pdf");
}

TEST(Transfer, ResolvedPreviewFallsBackWhenThePreviewFileIsGone)
{
    testing::TempDir dir;
    Transfer t;
    t.file_path = dir.write("payload.zip", "zip");
    EXPECT_EQ(t.resolved_preview_path(), t.file_path);

    const auto preview = dir.write("report.pdf", "pdf");
    t.preview_path = preview;
    EXPECT_EQ(t.resolved_preview_path(), preview);

    // The preview path stays set here; only its file is gone.
    std::filesystem::remove(preview);
    EXPECT_EQ(t.resolved_preview_path(), t.file_path);
}

}  // namespace
}  // namespace tarnfold
