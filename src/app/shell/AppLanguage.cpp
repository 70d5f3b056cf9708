#include "app/shell/AppLanguage.h"

#include "env/AppConfig.h"
#include "env/FileAccess.h"
#include "env/Translation.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>

#include <memory>
#include <vector>

namespace {

// Qt's catalogues of a language, the preferred one last: a translator installed later is asked first. Portuguese:
// the complete Brazilian catalogue, with the European one over it where it has a text.
QStringList qtCatalogues(const QString &languageId)
{
    if (languageId == u"pt")
        return {QStringLiteral("qtbase_pt_BR"), QStringLiteral("qt_pt_PT")};
    return {};
}

std::vector<std::unique_ptr<QTranslator>> &installedTranslators()
{
    static std::vector<std::unique_ptr<QTranslator>> translators;
    return translators;
}

void loadQtCatalogues(const QString &languageId)
{
    auto &translators = installedTranslators();
    for (const auto &translator : translators)
        QCoreApplication::removeTranslator(translator.get());
    translators.clear();
    const QString folder = QLibraryInfo::path(QLibraryInfo::TranslationsPath);
    for (const QString &name : qtCatalogues(languageId)) {
        auto translator = std::make_unique<QTranslator>();
        if (translator->load(name, folder) && QCoreApplication::installTranslator(translator.get()))
            translators.push_back(std::move(translator));
        else
            appConfig.addToLog(QStringLiteral("Qt's catalogue \"%1\" is not in \"%2\"").arg(name, folder));
    }
}

} // namespace

bool loadLanguage(const QString &languageId)
{
    const bool loaded = loadLanguageFile(joinPath(appConfig.resourceDir,
                                                  QStringLiteral("language-") + languageId + QStringLiteral(".ini")));
    if (loaded)
        loadQtCatalogues(languageId);
    return loaded;
}
