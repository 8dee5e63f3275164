// SPDX-License-Identifier: AGPL-3.0-or-later
// SHA-256 of a file through Qt: expected digests that do not come from the
// project's own hashing code.
#pragma once

#include <QCryptographicHash>
#include <QFile>

#include <filesystem>
#include <stdexcept>
#include <string>

namespace tarnfold::testing {

inline std::string qt_sha256(const std::filesystem::path& file)
{
    QFile in(QString::fromStdString(file.string()));
    if (!in.open(QIODevice::ReadOnly)) throw std::runtime_error("cannot read " + file.string());
    QCryptographicHash hash(QCryptographicHash::Sha256);
    hash.addData(&in);
    return hash.result().toHex().toUpper().toStdString();
}

}  // namespace tarnfold::testing
