// SPDX-License-Identifier: AGPL-3.0-or-later
#include "output_file.h"

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include <QChar>
#include <QRegularExpression>
#include <QStringDecoder>
#include <QString>

#include "tarnfold/utils/display_name.h"
#include "tarnfold/utils/text.h"

namespace pollenwick_receive {

namespace fs = std::filesystem;

namespace {

constexpr int MAX_NUMBER = 9999;
// Longer "extensions" are part of the name, not something to keep.
constexpr qsizetype MAX_EXTENSION = 32;

// `name` with `insert` before its extension, the rest of the name cut a
// character at a time until the whole fits the limit.
std::string fit(const QString& name, const QString& insert)
{
    qsizetype dot = name.lastIndexOf(u'.');
    // A leading dot starts a hidden name, and a long tail is no extension.
    if (dot <= 0 || name.size() - dot > MAX_EXTENSION) dot = name.size();
    QString stem = name.left(dot);
    const QString tail = insert + name.mid(dot);
    while (!stem.isEmpty() && static_cast<std::size_t>((stem + tail).toUtf8().size()) > MAX_NAME_BYTES) {
        stem.chop(stem.size() >= 2 && stem.back().isLowSurrogate() ? 2 : 1);
    }
    return (stem + tail).toStdString();
}

// Renames without ever replacing `to`: false when `to` exists.
bool move_if_free(const fs::path& from, const fs::path& to)
{
#ifdef RENAME_NOREPLACE
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return true;
    if (errno == EEXIST) return false;
    if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) {
        throw fs::filesystem_error("rename", from, to, std::error_code(errno, std::generic_category()));
    }
#endif
    // File systems without that flag: a hard link fails the same way.
    if (::link(from.c_str(), to.c_str()) == 0) {
        ::unlink(from.c_str());
        return true;
    }
    if (errno == EEXIST) return false;
    throw fs::filesystem_error("link", from, to, std::error_code(errno, std::generic_category()));
}

}  // namespace

SafeName safe_file_name(std::string_view announced, std::string_view fallback)
{
    const std::size_t cut = announced.find_last_of("/\\");
    const std::string_view base = cut == std::string_view::npos ? announced : announced.substr(cut + 1);
    // Bytes that are not UTF-8 arrive as U+FFFD. The name is taken as the
    // application draws names: without the bidirectional controls that
    // would make "invoice_\u202Efdp.exe" look like a PDF, control
    // characters shown as U+FFFD, and few marks on one character.
    // A byte order mark is a character of the name here, invisible, so '_';
    // Qt's UTF decoders would drop a leading one.
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::ConvertInitialBom);
    QString decoded = utf8(QByteArrayView(base.data(), static_cast<qsizetype>(base.size())));
    decoded.replace(QChar(0xFEFF), u'_');
    QString name = tarnfold::display_name(decoded);
    // What some file system of a phone or a computer refuses, and what hides
    // what a name says, becomes '_', as on the phone.
    static const QString reserved = QStringLiteral("<>:\"|?*");
    QString kept;
    for (const uint point : name.toUcs4()) {
        const auto c = static_cast<char32_t>(point);
        const QChar::Category kind = QChar::category(c);
        const bool refused = c == QChar::ReplacementCharacter || kind == QChar::Other_Control ||
                             kind == QChar::Other_Format || kind == QChar::Separator_Line ||
                             kind == QChar::Separator_Paragraph || (c < 0x80 && reserved.contains(QChar(c)));
        kept += refused ? QStringLiteral("_") : QString::fromUcs4(&c, 1);
    }
    // Trailing dots and blanks vanish on some systems and change the type.
    while (!kept.isEmpty() && (kept.back() == u'.' || kept.back() == u' ')) kept.chop(1);
    SafeName safe;
    if (kept.isEmpty()) {
        safe.name = std::string(fallback);
    } else {
        // A leading dot would hide the file from a folder listing.
        if (kept.front() == u'.') kept.front() = u'_';
        // Names Windows keeps for devices, whatever follows their first dot.
        static const QRegularExpression device(QStringLiteral("^(con|prn|aux|nul|com[0-9¹²³]|lpt[0-9¹²³]|conin\\$|conout\\$)(\\.|$)"),
                                               QRegularExpression::CaseInsensitiveOption);
        if (device.match(kept).hasMatch()) kept.prepend(u'_');
        safe.name = fit(kept, QString());
    }
    safe.replaced = safe.name != announced;
    return safe;
}

std::string numbered_name(const std::string& name, int number)
{
    if (number == 0) return name;
    return fit(QString::fromStdString(name), QStringLiteral(" (%1)").arg(number));
}

fs::path place_file(const fs::path& file, const fs::path& folder, const std::string& name)
{
    for (int number = 0; number <= MAX_NUMBER; ++number) {
        const fs::path target = folder / tarnfold::utf8_to_path(numbered_name(name, number));
        if (move_if_free(file, target)) return target;
    }
    throw fs::filesystem_error("rename", file, folder / tarnfold::utf8_to_path(name),
                               std::make_error_code(std::errc::file_exists));
}

}  // namespace pollenwick_receive
