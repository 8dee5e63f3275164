// SPDX-License-Identifier: AGPL-3.0-or-later
#include "tarnfold/receiver_address.h"

#include <QLoggingCategory>
#include <QUrl>

#include "tarnfold/utils/text.h"

namespace tarnfold {

namespace {

// Picks the address a phone is sent to for the receiver. Each receiver_url call reads the settings
// file anew, takes the saved member if it is a string and passes it through receiver_url_problem.
// A reason coming back means a warning and the built-in address, which does not go through these
// checks itself.
Q_LOGGING_CATEGORY(lc, "tarnfold.receiver_address", QtInfoMsg)

// Blanks would end the address where a camera app reads it, and controls and
// bidirectional marks could show one address while the code holds another.
bool has_hidden_or_blank(const QString& text)
{
    for (const QChar ch : text) {
        const QChar::Category category = ch.category();
        if (category == QChar::Other_Control || category == QChar::Other_Format || ch.isSpace()) return true;
    }
    return false;
}

}  // namespace

const char* default_receiver_url()
{
    return TARNFOLD_RECEIVER_URL;
}

std::optional<QString> receiver_url_problem(std::string_view url)
{
    if (url.empty()) return QStringLiteral("está vacía");
    // Counts bytes, not characters, and comes before the decoding, so an oversized value is never
    // converted: 256 bytes pass, 257 do not.
    if (url.size() > MAX_RECEIVER_URL_BYTES) return QStringLiteral("más de %1 bytes").arg(MAX_RECEIVER_URL_BYTES);
    const QString text = qstr(url);
    // Decoding replaces malformed sequences, so encoding again gives different bytes exactly when
    // something was lost.
    if (text.toUtf8() != QByteArray(url.data(), static_cast<qsizetype>(url.size()))) {
        return QStringLiteral("no es UTF-8 válido");
    }
    if (has_hidden_or_blank(text)) return QStringLiteral("lleva espacios o caracteres de control");
    const QUrl parsed(text, QUrl::StrictMode);
    if (!parsed.isValid() || parsed.isRelative() || parsed.host().isEmpty()) {
        return QStringLiteral("no es una dirección absoluta");
    }
    if (!parsed.userInfo().isEmpty()) return QStringLiteral("lleva usuario o contraseña");
    const QString scheme = parsed.scheme();
    const QString host = parsed.host();
    const bool local = host == QLatin1String("localhost") || host == QLatin1String("127.0.0.1");
    if (scheme == QLatin1String("https") || (scheme == QLatin1String("http") && local)) return std::nullopt;
    return QStringLiteral("no es https:");
}

std::string receiver_url(const SettingsFile& settings)
{
    const std::optional<SettingsFile::Json> saved = settings.read();
    // No warning here: read() has already logged an unusable file, and a missing one is normal.
    if (!saved) return default_receiver_url();
    const auto it = saved->find(RECEIVER_URL_SETTING);
    if (it == saved->end()) return default_receiver_url();
    // Stands for any non-string value, on which get_ref would throw.
    std::optional<QString> problem = QStringLiteral("no es texto");
    if (it->is_string()) problem = receiver_url_problem(it->get_ref<const std::string&>());
    if (!problem) return it->get<std::string>();
    // One arg() call fills all four places at once, so a "%1" inside the path stays literal.
    qCWarning(lc).noquote() << QStringLiteral("%1 de %2 no usada (%3); se muestra %4")
                                   .arg(QLatin1String(RECEIVER_URL_SETTING.data(), RECEIVER_URL_SETTING.size()),
                                        qstr(settings.path()), *problem, QLatin1String(default_receiver_url()));
    return default_receiver_url();
}

}  // namespace tarnfold
