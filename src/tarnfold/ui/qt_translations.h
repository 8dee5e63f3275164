// SPDX-License-Identifier: AGPL-3.0-or-later
// Qt's own texts (standard buttons such as Yes, No and OK, the folder
// chooser) in the interface language.
#pragma once

#include <memory>
#include <set>
#include <string>

class QTranslator;

namespace tarnfold {

class QtTranslations {
public:
    QtTranslations();
    ~QtTranslations();
    QtTranslations(const QtTranslations&) = delete;
    QtTranslations& operator=(const QtTranslations&) = delete;

    // Swaps in Qt's catalog of `code` ("en", "es", "pt", "fr"). English needs
    // none; where no catalog is installed the texts stay English, which is
    // logged once per language.
    void apply(const std::string& code);

private:
    std::unique_ptr<QTranslator> installed_;
    std::set<std::string> reported_missing_;
};

}  // namespace tarnfold
