/*
 * Builds the import template workbook with libxlsxwriter. The first sheet has the import's column
 * titles in bold on row one, and each title gets an example value from the table below it. A
 * second sheet holds the filling rules. The workbook is closed under a ".part" name, and only a
 * close without errors moves it over the chosen path, so a failed write never leaves a
 * half-written file at that path.
 */
#include "templates.h"
#include "importer.h"
#include "store/dberror.h"
#include "store/replacefile.h"
#include <QFile>
#include <QHash>
#include <QStringList>
#include <QVariant>
#include <xlsxwriter.h>

namespace kal {

void writeImportTemplate(const QString &path, bool quarterly)
{
    // The columns the import reads, in its order, with an example line under them.
    const QStringList header = importColumnTitles(quarterly);
    const QHash<QString, QVariant> examples = {
        {QStringLiteral("Квартал"), 1},
        {QStringLiteral("Промплощадка"), QStringLiteral("Промплощадка №1")},
        {QStringLiteral("Адрес"), QStringLiteral("г. Череповец, ул. Мира, 30")},
        {QStringLiteral("Источник"), QStringLiteral("ИЗА-1 труба котельной")},
        {QStringLiteral("Код ЗВ"), 301},
        {QStringLiteral("Наименование ЗВ"), QStringLiteral("Азота диоксид")},
        // An example that keeps every rule of the substance grid: the parts within their norms,
        // the total their sum.
        {QStringLiteral("ПДВ"), 10.0},
        {QStringLiteral("ВСВ"), 2.0},
        {QStringLiteral("Выброс всего"), 11.8},
        {QStringLiteral("в т.ч. ПДВ"), 10.0},
        {QStringLiteral("в т.ч. ВСВ"), 1.8},
        {QStringLiteral("в т.ч. СЛВ"), 0.0},
        {QStringLiteral("Тип источника"), QStringLiteral("организованный")},
        {QStringLiteral("Группа"), QStringLiteral("энергетика")},
        {QStringLiteral("Поступило на очистку"), 0.0},
        {QStringLiteral("Уловлено"), 0.0},
        {QStringLiteral("Утилизировано"), 0.0},
    };
    // Built in header order so that example[c] belongs to column c. A title with no entry in
    // examples gets an invalid QVariant.
    QList<QVariant> example;
    for (const QString &title : header)
        example << examples.value(title);
    // A ".part" file left from an earlier attempt is removed first, so workbook_new starts from
    // nothing.
    const QString temporary = path + QStringLiteral(".part");
    QFile::remove(temporary);
    // encodeName gives the path in the file system's byte encoding, which the C library expects.
    lxw_workbook *book = workbook_new(QFile::encodeName(temporary).constData());
    if (!book)
        throw DbError(QStringLiteral("Не удалось создать файл «%1».").arg(path));
    lxw_worksheet *sheet = workbook_add_worksheet(book, quarterly ? "Квартальные данные" : "Инвентаризация");
    lxw_format *bold = workbook_add_format(book);
    format_set_bold(bold);
    format_set_text_wrap(bold);
    for (int c = 0; c < header.size(); ++c) {
        worksheet_write_string(sheet, 0, lxw_col_t(c), header[c].toUtf8().constData(), bold);
        const QVariant &v = example[c];
        if (v.metaType().id() == QMetaType::QString)
            worksheet_write_string(sheet, 1, lxw_col_t(c), v.toString().toUtf8().constData(), nullptr);
        else
            worksheet_write_number(sheet, 1, lxw_col_t(c), v.toDouble(), nullptr);
        worksheet_set_column(sheet, lxw_col_t(c), lxw_col_t(c), c < 5 ? 24 : 13, nullptr);
    }
    // Freezing row 1 keeps the titles in view while the sheet scrolls.
    worksheet_freeze_panes(sheet, 1, 0);
    // How to fill it, on a sheet of its own (the import reads the first sheet only).
    lxw_worksheet *notes = workbook_add_worksheet(book, "Как заполнять");
    worksheet_set_column(notes, 0, 0, 110, nullptr);
    const char *const rules[] = {
        "Первая строка первого листа — заголовки столбцов; порядок столбцов любой, лишние столбцы не загружаются.",
        "Обязательны столбцы «Промплощадка», «Источник» и «Код ЗВ»; наименование и признаки вещества берутся из справочника.",
        "Выброс всего равен сумме «в т.ч. ПДВ», «в т.ч. ВСВ» и «в т.ч. СЛВ»: заполните составляющие, а «Выброс всего» "
        "можно не заполнять. Строка, где итог не равен сумме составляющих или указан без них, не загружается.",
        "Числа — в тоннах, с десятичной запятой или точкой; пробелы допустимы только между группами из трех цифр.",
        "Формулы допустимы, если файл сохранен с вычисленными значениями.",
        "Тип источника: «организованный» или «неорганизованный» (0 или 1); группа: «технология» или «энергетика» (0 или 1).",
    };
    int line = 0;
    for (const char *rule : rules)
        worksheet_write_string(notes, lxw_row_t(line++), 0, rule, nullptr);
    // libxlsxwriter writes the file when the workbook is closed, so this result is the one that
    // tells whether the file exists.
    lxw_error closed;
    {
        QuietStandardError quiet; // the library's English lines; the message below says it in Russian
        closed = workbook_close(book);
    }
    if (closed != LXW_NO_ERROR) {
        // The partial file is removed before the error is thrown, so no ".part" is left behind.
        QFile::remove(temporary);
        throw DbError(QStringLiteral("Не удалось записать файл «%1»: папка недоступна для записи или диск заполнен.").arg(path));
    }
    // Reached only after a clean close. The finished temporary file now replaces the target.
    replaceFileWith(temporary, path);
}

} // namespace kal
