// SPDX-License-Identifier: AGPL-3.0-or-later
#include "tarnfold/utils/display_name.h"

#include <QList>

namespace tarnfold {

namespace {

bool reorders(char32_t c)
{
    return (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069) || c == 0x200E || c == 0x200F ||
           c == 0x061C;
}

bool is_control(char32_t c)
{
    return c < 0x20 || (c >= 0x7F && c <= 0x9F);
}

bool is_mark(char32_t c)
{
    switch (QChar::category(c)) {
    case QChar::Mark_NonSpacing:
    case QChar::Mark_SpacingCombining:
    case QChar::Mark_Enclosing:
        return true;
    default:
        return false;
    }
}

}  // namespace

QString display_name(const QString& name)
{
    QString shown;
    shown.reserve(name.size());
    int marks = 0;
    // Whole code points, so a character outside the BMP is classified and appended as one unit,
    // not as two surrogates.
    const QList<uint> points = name.toUcs4();
    for (const uint point : points) {
        const auto c = static_cast<char32_t>(point);
        // Skipped without touching the count, so marks on both sides of a removed control still
        // count as one run.
        if (reorders(c)) continue;
        if (is_control(c)) {
            shown += QChar(QChar::ReplacementCharacter);
            marks = 0;
            continue;
        }
        if (is_mark(c)) {
            // The count keeps growing past the limit until another character resets it: with 2
            // allowed, a letter followed by five marks keeps the first two.
            if (++marks > MAX_COMBINING_MARKS) continue;
        } else {
            marks = 0;
        }
        shown += QString::fromUcs4(&c, 1);
    }
    return shown;
}

}  // namespace tarnfold
