#include "templates.h"
#include "store/dberror.h"
#include "store/replacefile.h"
#include <QFile>
#include <QStringList>
#include <QVariant>
#include <xlsxwriter.h>

namespace kal {

void writeImportTemplate(const QString &path, bool quarterly)
{
    QStringList header = {QStringLiteral("Промплощадка"), QStringLiteral("Адрес"), QStringLiteral("Источник"),
                          QStringLiteral("Код ЗВ"), QStringLiteral("Наименование ЗВ"), QStringLiteral("ПДВ"),
                          QStringLiteral("ВСВ"), QStringLiteral("Выброс всего"), QStringLiteral("в т.ч. ПДВ"),
                          QStringLiteral("в т.ч. ВСВ"), QStringLiteral("в т.ч. СЛВ")};
    QList<QVariant> example = {QStringLiteral("Промплощадка №1"), QStringLiteral("г. Череповец, ул. Мира, 30"),
                               QStringLiteral("ИЗА-1 труба котельной"), 301, QStringLiteral("Азота диоксид"), 12.5, 0.0,
                               11.8, 11.0, 0.8, 0.0};
    if (quarterly) {
        header.prepend(QStringLiteral("Квартал"));
        example.prepend(1);
    } else {
        header << QStringLiteral("Тип источника") << QStringLiteral("Группа") << QStringLiteral("Поступило на очистку")
               << QStringLiteral("Уловлено") << QStringLiteral("Утилизировано");
        example << QStringLiteral("организованный") << QStringLiteral("энергетика") << 0.0 << 0.0 << 0.0;
    }
    const QString temporary = path + QStringLiteral(".part");
    QFile::remove(temporary);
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
    worksheet_freeze_panes(sheet, 1, 0);
    if (workbook_close(book) != LXW_NO_ERROR) {
        QFile::remove(temporary);
        throw DbError(QStringLiteral("Не удалось записать файл «%1».").arg(path));
    }
    replaceFileWith(temporary, path);
}

} // namespace kal
