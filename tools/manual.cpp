// Builds the user manual: shows the real windows offscreen with a sample organisation, takes
// their pictures, and prints the manual's HTML with them into a PDF.
// Usage: kalvora-manual SHIPPED_FOLDER MANUAL_HTML OUTPUT_PDF
#include "inventory/formobjectsnv.h"
#include "inventory/matterspage.h"
#include "organisations/formaddyear.h"
#include "organisations/formchooseorg.h"
#include "organisations/formorg.h"
#include "output/core/reportdata.h"
#include "output/formcheckwindow.h"
#include "output/formexport.h"
#include "output/reportcommands.h"
#include "sections/formcompare.h"
#include "sections/formexplain.h"
#include "quarterly/core/importer.h"
#include "shell/application.h"
#include "shell/backupwindows.h"
#include "shell/dialogs.h"
#include "shell/mainform.h"
#include "shell/startup.h"
#include "store/autobackup.h"
#include "store/firebirdenv.h"
#include "store/replacefile.h"
#include "store/sql.h"
#include "store/tdm.h"
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QMenu>
#include <QAction>
#include <QCheckBox>
#include <QPageLayout>
#include <QPdfWriter>
#include <QTemporaryDir>
#include <QTableWidget>
#include <QTextDocument>
#include <QToolButton>
#include <cstdio>

using namespace kal;

namespace {

// The stand-in user while the pictures are taken: every question is answered yes, every
// dialog of its own is left closed.
class Agreeing : public DlgResponder {
public:
    // Records each message text. It then answers Ok if that is offered, otherwise Yes, otherwise
    // NoButton. Ok is tried first, so Ok|Cancel gives Ok and Yes|No gives Yes.
    QMessageBox::StandardButton box(QMessageBox::Icon, const QString &, const QString &text, QMessageBox::StandardButtons buttons,
                                    const QString &, QMessageBox::StandardButton) override
    {
        messages << text;
        for (auto b : {QMessageBox::Ok, QMessageBox::Yes})
            if (buttons & b)
                return b;
        return QMessageBox::NoButton;
    }
    // Any dialog routed through the responder counts as rejected. The URL and file choosers below
    // report a cancelled choice, false or an empty name, so nothing is opened, read or written
    // through them.
    int exec(QDialog *) override { return QDialog::Rejected; }
    bool openUrl(const QUrl &) override { return false; }
    QString openFileName(const QString &, const QString &) override { return {}; }
    QString saveFileName(const QString &, const QString &, const QString &) override { return {}; }
    // Holds the text of each message box shown while the pictures are taken, in order.
    QStringList messages;
};

// Runs a fixed ten rounds of event processing rather than waiting for idle, so layout and paint
// events queued by a show or resize are handled before a grab.
void settle()
{
    for (int i = 0; i < 10; ++i)
        QCoreApplication::processEvents();
}

// The default QSize() is invalid, so without a size the widget keeps its own. It is shown and
// settled first, because grab() renders the widget in its current state.
QImage picture(QWidget *w, QSize size = {})
{
    if (size.isValid())
        w->resize(size);
    w->show();
    settle();
    return w->grab().toImage();
}

// A sample year: two sites, sources of both kinds and groups, substances with norms and gas
// cleaning, and the quarters of the year.
ImportTable sampleInventory(bool quarterly)
{
    // The header names the columns by position, and each row's QStringList below must keep this
    // order and count of 14.
    ImportTable t;
    t.header = {"Промплощадка", "Адрес", "Источник", "Тип источника", "Группа", "Код ЗВ", "ПДВ", "Выброс всего",
                "в т.ч. ПДВ", "в т.ч. СЛВ", "Поступило на очистку", "Уловлено", "Утилизировано", "Квартал"};
    struct Row {
        const char *site, *source, *type, *group, *code;
        double norm, fact;
        double gas;
    };
    const Row rows[] = {
        {"Литейный цех", "Труба плавильной печи", "организованный", "технология", "2908", 14.2, 12.418, 96.5},
        {"Литейный цех", "Труба плавильной печи", "организованный", "технология", "337", 8.0, 6.925, 0},
        {"Литейный цех", "Труба плавильной печи", "организованный", "технология", "301", 3.1, 2.874, 0},
        {"Литейный цех", "Аэрационный фонарь", "неорганизованный", "технология", "2902", 2.5, 1.964, 0},
        {"Литейный цех", "Аэрационный фонарь", "неорганизованный", "технология", "616", 0.9, 0.755, 0},
        {"Литейный цех", "Окрасочная камера", "организованный", "технология", "621", 1.2, 1.048, 4.2},
        {"Литейный цех", "Окрасочная камера", "организованный", "технология", "1325", 0.05, 0.037, 0},
        {"Котельная", "Дымовая труба котельной", "организованный", "энергетика", "301", 9.8, 9.317, 0},
        {"Котельная", "Дымовая труба котельной", "организованный", "энергетика", "304", 1.6, 1.514, 0},
        {"Котельная", "Дымовая труба котельной", "организованный", "энергетика", "337", 12.0, 10.882, 0},
        {"Котельная", "Дымовая труба котельной", "организованный", "энергетика", "330", 4.4, 3.906, 0},
        {"Котельная", "Дымовая труба котельной", "организованный", "энергетика", "703", 0.00002, 0.0000143, 0},
        {"Котельная", "Склад угля", "неорганизованный", "энергетика", "2908", 3.0, 2.731, 0},
    };
    // t.lines runs parallel to t.rows, numbering the rows from 2 upward in the order they are
    // added.
    int line = 2;
    // Quarterly runs q from 1 to 4 and repeats all 13 rows each time, giving 52 rows. Annual runs
    // once with q = 0, giving 13 rows.
    for (int q = quarterly ? 1 : 0; q <= (quarterly ? 4 : 0); ++q)
        for (const Row &r : rows) {
            // The quarter shares are 0.3, 0.2, 0.2 and 0.3, which sum to 1.0, so the quarterly
            // rows add up to the annual ones. For example, 12.418 becomes 3.7254 in quarter 1.
            const double share = quarterly ? (q == 1 || q == 4 ? 0.3 : 0.2) : 1.0;
            const double fact = r.fact * share, gas = r.gas * share;
            // The total and the first "в т.ч." column both get fact, and the second is empty. The
            // three cleaning columns are filled only when gas > 0: captured is gas − fact·0.5 and
            // utilised is 40% of that. The first annual row gives 96.5 − 6.209 = 90.291 and
            // 36.1164. Numbers carry up to 10 significant digits, and the quarter column is empty
            // for the annual table.
            t.rows << QStringList{QString::fromUtf8(r.site), QStringLiteral("г. Череповец, ул. Заводская, 1"),
                                  QString::fromUtf8(r.source), QString::fromUtf8(r.type), QString::fromUtf8(r.group),
                                  QString::fromUtf8(r.code), QString::number(r.norm * share, 'g', 10),
                                  QString::number(fact, 'g', 10), QString::number(fact, 'g', 10), QString(),
                                  gas > 0 ? QString::number(gas, 'g', 10) : QString(),
                                  gas > 0 ? QString::number(gas - fact * 0.5, 'g', 10) : QString(),
                                  gas > 0 ? QString::number((gas - fact * 0.5) * 0.4, 'g', 10) : QString(),
                                  quarterly ? QString::number(q) : QString()};
            t.lines << line++;
        }
    return t;
}

// The next year of the sample: the melting furnace's dust doubled, a roasting kiln added, the
// paint booth's formaldehyde gone, the boiler house much as before.
ImportTable nextYearInventory()
{
    // Has 12 columns: no second "в т.ч." column and no quarter column, so the rows below are built
    // in one annual pass.
    ImportTable t;
    t.header = {"Промплощадка", "Адрес", "Источник", "Тип источника", "Группа", "Код ЗВ", "ПДВ", "Выброс всего",
                "в т.ч. ПДВ", "Поступило на очистку", "Уловлено", "Утилизировано"};
    struct Row {
        const char *site, *source, *type, *group, *code;
        double norm, fact, gas;
    };
    const Row rows[] = {
        {"Литейный цех", "Труба плавильной печи", "организованный", "технология", "2908", 28.0, 24.906, 190.2},
        {"Литейный цех", "Труба плавильной печи", "организованный", "технология", "337", 8.0, 7.102, 0},
        {"Литейный цех", "Труба плавильной печи", "организованный", "технология", "301", 3.1, 2.951, 0},
        {"Литейный цех", "Аэрационный фонарь", "неорганизованный", "технология", "2902", 2.5, 2.017, 0},
        {"Литейный цех", "Аэрационный фонарь", "неорганизованный", "технология", "616", 0.9, 0.731, 0},
        {"Литейный цех", "Окрасочная камера", "организованный", "технология", "621", 1.2, 0.994, 4.0},
        {"Литейный цех", "Печь обжига стержней", "организованный", "технология", "337", 6.0, 5.214, 0},
        {"Литейный цех", "Печь обжига стержней", "организованный", "технология", "301", 2.4, 2.106, 0},
        {"Котельная", "Дымовая труба котельной", "организованный", "энергетика", "301", 9.8, 9.244, 0},
        {"Котельная", "Дымовая труба котельной", "организованный", "энергетика", "304", 1.6, 1.502, 0},
        {"Котельная", "Дымовая труба котельной", "организованный", "энергетика", "337", 12.0, 10.671, 0},
        {"Котельная", "Дымовая труба котельной", "организованный", "энергетика", "330", 4.4, 3.858, 0},
        {"Котельная", "Дымовая труба котельной", "организованный", "энергетика", "703", 0.00002, 0.0000139, 0},
        {"Котельная", "Склад угля", "неорганизованный", "энергетика", "2908", 3.0, 2.688, 0},
    };
    int line = 2;
    // Uses the same cleaning derivation as the sample year. The first row gives 190.2 − 12.453 =
    // 177.747 captured and 71.0988 utilised.
    for (const Row &r : rows) {
        t.rows << QStringList{QString::fromUtf8(r.site), QStringLiteral("г. Череповец, ул. Заводская, 1"),
                              QString::fromUtf8(r.source), QString::fromUtf8(r.type), QString::fromUtf8(r.group),
                              QString::fromUtf8(r.code), QString::number(r.norm, 'g', 10), QString::number(r.fact, 'g', 10),
                              QString::number(r.fact, 'g', 10), r.gas > 0 ? QString::number(r.gas, 'g', 10) : QString(),
                              r.gas > 0 ? QString::number(r.gas - r.fact * 0.5, 'g', 10) : QString(),
                              r.gas > 0 ? QString::number((r.gas - r.fact * 0.5) * 0.4, 'g', 10) : QString()};
        t.lines << line++;
    }
    return t;
}

// Returns 1 so that main can write return fail(...) on every error path.
int fail(const QString &message)
{
    std::fprintf(stderr, "%s\n", qPrintable(message));
    return 1;
}

} // namespace

int main(int argc, char **argv)
{
    // Must be set before the application object exists, since the platform plugin is chosen when
    // it is constructed. The windows then render with no display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    ensureFirebirdLock();
    KalvoraApplication app(argc, argv);
    KalvoraApplication::installRussianTranslations();
    // Widgets that format through a default-constructed QLocale then use Russian conventions in
    // the pictures.
    QLocale::setDefault(QLocale(QLocale::Russian, QLocale::Russia));
    const QStringList args = app.arguments();
    // arguments() includes the program name, so 4 means the three paths.
    if (args.size() != 4)
        return fail(QStringLiteral("Использование: kalvora-manual ПАПКА_БАЗ РУКОВОДСТВО.html РЕЗУЛЬТАТ.pdf"));
    // The manual's HTML is opened before the long run, so a bad path fails at once. It is read
    // only after all the pictures are taken.
    QFile html(args[2]);
    if (!html.open(QIODevice::ReadOnly))
        return fail(QStringLiteral("Не удалось открыть «%1».").arg(args[2]));
    // The shipped databases are copied into a temporary folder that is deleted on exit, so the run
    // changes only the copies.
    QTemporaryDir folder;
    for (const char *name : {"2TP_AIR_DATA.FDB", "2TP_AIR_SERVICE.FDB"})
        if (!QFile::copy(QDir(args[1]).filePath(QString::fromLatin1(name)), folder.filePath(QString::fromLatin1(name))))
            return fail(QStringLiteral("Нет базы данных %1 в «%2».").arg(QString::fromLatin1(name), args[1]));
    // Makes the copies readable and writable by the owner, whatever permissions the shipped files
    // had.
    for (const char *name : {"2TP_AIR_DATA.FDB", "2TP_AIR_SERVICE.FDB"})
        QFile(folder.filePath(QString::fromLatin1(name))).setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);

    // Installed before the program is built, so questions asked through Dlg during startup already
    // get the agreeing answers.
    Agreeing user;
    Dlg::setResponder(&user);
    QHash<QString, QImage> figures;
    try {
        // Everything below runs against the temporary folder. program owns the windows and is
        // destroyed when the try block ends.
        auto program = std::make_unique<Program>(folder.path());
        TMF *mf = program->mf;
        TDM *dm = program->dm.get();
        // The order matters. The organisation is added through the chooser's add form, the chooser
        // is pictured with it listed, and then it is chosen so that state().idOrg refers to it.
        program->chooseOrg->FormShow();
        program->addOrg->EditNameNewOrg->setText(QStringLiteral("АО «Северсталь-Литье»"));
        program->addOrg->b_applyAddOrgClick();
        figures.insert(QStringLiteral("fig-manager.png"), picture(program->chooseOrg));
        program->chooseOrg->sBB_chooseClick();
        const qint64 org = mf->state().idOrg;
        // Writes sample details straight into the chosen organisation's row. refreshOrganisation
        // is then called so the main form reloads them.
        execSql(dm->ConnectionData(),
                "update ORGANIZATIONS set INN = '3528000597', KPP = '352801001', ADDRESS = '162600, Вологодская обл., "
                "г. Череповец, ул. Заводская, д. 1', OKPO = '00186217', COMPILEDFORMNAME = 'Смирнова Анна Петровна', "
                "COMPILEDFORMPOST = 'Инженер-эколог', COMPILERPHONE = '(8202) 53-00-00', EMAIL = 'smirnova@zavod.example' "
                "where \"_ID_ORG\" = ?",
                {org});
        mf->refreshOrganisation();
        // The new year's id is read from the main form's state after the click and used for the
        // imports below.
        program->addYear->EditNameNewYear->setText(QStringLiteral("2016"));
        program->addYear->b_applyAddYearClick();
        const qint64 year = mf->state().idYear;
        execSql(dm->ConnectionData(), "update YEARS set DOCUMENTDATE = '2017-01-20' where \"_ID_YEAR\" = ?", {year});
        // Imports the same year twice, first the 52 quarterly rows and then the 13 annual ones.
        // The first reported problem aborts the run with its text.
        for (bool quarterly : {true, false}) {
            const ImportResult r = importInventory(dm->ConnectionData(), dm->ConnectionService(), year, 1,
                                                   sampleInventory(quarterly), quarterly);
            if (!r.problems.isEmpty())
                return fail(r.problems.first().text());
        }
        // Reopens the year after the imports so the main form shows the imported data before any
        // picture is taken.
        mf->openCurrentYear();
        // One common size makes all pictures of the main window alike.
        const QSize window(1180, 700);
        mf->selectRibbonTab(1);
        figures.insert(QStringLiteral("fig-org.png"), picture(mf, window));
        mf->selectRibbonTab(2);
        figures.insert(QStringLiteral("fig-period.png"), picture(mf, window));
        mf->selectRibbonTab(3);
        figures.insert(QStringLiteral("fig-quarterly.png"), picture(mf, window));
        mf->selectRibbonTab(4);
        figures.insert(QStringLiteral("fig-matters.png"), picture(mf, window));
        {
            // The editor lives in its own block, so it is destroyed right after its picture.
            TFormObjectsNV editor(mf, mf->mattersPage(), mf);
            editor.FormShow();
            figures.insert(QStringLiteral("fig-objects.png"), picture(&editor, QSize(760, 440)));
        }
        // The sections are completed before the form tab is pictured, and the check below runs on
        // them.
        mf->command(QStringLiteral("sB_CompleteSections"))->click();
        mf->selectRibbonTab(5);
        figures.insert(QStringLiteral("fig-form.png"), picture(mf, window));
        {
            // A figure corrected by hand that breaks a ratio, for the check to find.
            WorkingCopy *s1 = dm->MemTableEh2tp_S1;
            // If row 104 is not found, nothing is changed. The edit is posted only when locate
            // succeeds.
            if (s1->locate(QStringLiteral("ROW"), 104)) {
                s1->setFieldValue(QStringLiteral("OUT_NOT_CLEAN_IZA"), s1->fieldValue("OUT_NOT_CLEAN_ALL").toDouble() + 1.5);
                s1->post();
            }
        }
        mf->command(QStringLiteral("sB_CheckForm"))->click();
        // checkWindow can be null. Then fig-check is not taken, and the final count falls short of
        // 13.
        if (TFormCheck *check = mf->reportCommands()->checkWindow()) {
            figures.insert(QStringLiteral("fig-check.png"), picture(check, QSize(820, 300)));
            check->hide();
        }
        mf->selectRibbonTab(6);
        // Runs the first action of the menu found by its object name, then pictures the window
        // that results.
        mf->findChild<QMenu *>(QStringLiteral("sB_CompleteExpressMenu"))->actions().at(0)->trigger();
        figures.insert(QStringLiteral("fig-urgent.png"), picture(mf, window));
        // Fills the export form with the year's sites before it is pictured, then hides it.
        program->exportForm->prepare(0, yearSites(dm->ConnectionData(), year), 2016);
        figures.insert(QStringLiteral("fig-export.png"), picture(program->exportForm));
        program->exportForm->hide();
        // The restore window with the day's copy and one taken before a reference update.
        makeAutoCopy(folder.path(), QStringLiteral("перед обновлением справочника"), false, 20);
        {
            // Built after makeAutoCopy, so the copy just made already exists when the window is
            // created.
            TFormRestore restore(mf, mf);
            figures.insert(QStringLiteral("fig-restore.png"), picture(&restore, QSize(900, 300)));
        }

        // The next year, filled, against 2016: the comparison and why its biggest change happened.
        program->addYear->EditNameNewYear->setText(QStringLiteral("2017"));
        // The copy option is unchecked before the click. An unchanged year id afterwards means the
        // year was not added.
        program->addYear->sCheckCopyFromOrgData->setChecked(false);
        program->addYear->b_applyAddYearClick();
        const qint64 next = mf->state().idYear;
        if (next == year)
            return fail(QStringLiteral("Год 2017 не добавлен."));
        // The second year gets only the annual table.
        const ImportResult r = importInventory(dm->ConnectionData(), dm->ConnectionService(), next, 1, nextYearInventory(), false);
        if (!r.problems.isEmpty())
            return fail(r.problems.first().text());
        mf->openCurrentYear();
        mf->command(QStringLiteral("sB_CompleteSections"))->click();
        {
            // Without a loaded comparison there is nothing to picture or explain, so the run
            // fails.
            TFormCompare compare(mf, mf);
            if (!compare.load())
                return fail(QStringLiteral("Сравнение 2017 года с 2016 не открылось."));
            figures.insert(QStringLiteral("fig-compare.png"), picture(&compare, QSize(1060, 680)));
            TFormExplain why(&compare);
            // Explains the cell selected in the comparison, giving 2017 against 2016.
            why.setExplanation(compare.explain(compare.selectedCell()), 2017, 2016);
            figures.insert(QStringLiteral("fig-explain.png"), picture(&why, QSize(980, 520)));
            why.hide();
            compare.hide();
        }
    } catch (const std::exception &e) {
        // Any std::exception thrown during the pictures ends the run with Dlg's text for it.
        return fail(Dlg::errorText(e));
    }
    Dlg::setResponder(nullptr);

    QTextDocument doc;
    // Each picture becomes an image resource named by its key, so an img src in the HTML such as
    // "fig-org.png" resolves to it.
    for (auto it = figures.cbegin(); it != figures.cend(); ++it)
        doc.addResource(QTextDocument::ImageResource, QUrl(it.key()), it.value());
    doc.setHtml(QString::fromUtf8(html.readAll()));
    // The PDF is printed to a side file with ".part" added. Only after printing is it put in place
    // of the output by replaceFileWith.
    const QString temporary = args[3] + QStringLiteral(".part");
    {
        QPdfWriter pdf(temporary);
        pdf.setTitle(QStringLiteral("Руководство по Kalvora-2ТП (воздух)"));
        pdf.setCreator(QStringLiteral("Kalvora 2-ТП (воздух)"));
        // A4 portrait with 18 mm margins left and right and 15 mm top and bottom.
        pdf.setPageLayout(QPageLayout(QPageSize(QPageSize::A4), QPageLayout::Portrait, QMarginsF(18, 15, 18, 15),
                                      QPageLayout::Millimeter));
        // The text column in the document's pixels (96 per inch): pictures 640 wide fill it.
        const QSizeF page = pdf.pageLayout().paintRect(QPageLayout::Inch).size() * 96;
        // Setting the page size makes the document paginate to the printable area when print lays
        // it out.
        doc.setPageSize(page);
        doc.print(&pdf);
    }
    try {
        replaceFileWith(temporary, args[3]);
    } catch (const std::exception &e) {
        return fail(Dlg::errorText(e));
    }
    std::printf("%s\n", qPrintable(QStringLiteral("Руководство: %1 рисунков, %2").arg(figures.size()).arg(args[3])));
    // Thirteen figures are inserted above, fig-manager through fig-explain. The exit is 0 only
    // when all are present; otherwise the PDF is still written but the run returns 1.
    return figures.size() == 13 ? 0 : fail(QStringLiteral("Сняты не все рисунки руководства."));
}
