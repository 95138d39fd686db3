#include "xlsxreader.h"
#include "dberror.h"
#include <QFile>
#include <QXmlStreamReader>
#include <minizip/unzip.h>

namespace kal {

QString cellName(int row, int column)
{
    QString letters;
    for (int c = column + 1; c > 0; c = (c - 1) / 26)
        letters.prepend(QChar(u'A' + (c - 1) % 26));
    return letters + QString::number(row + 1);
}

bool parseCellName(const QString &name, int *row, int *column)
{
    int i = 0, c = 0;
    while (i < name.size() && name[i].isLetter() && name[i].unicode() < 128) {
        c = c * 26 + (name[i].toUpper().unicode() - u'A' + 1);
        if (c > 16384)
            return false;
        ++i;
    }
    if (i == 0 || i == name.size())
        return false;
    bool ok = false;
    const int r = name.mid(i).toInt(&ok);
    if (!ok || r < 1 || r > 1048576)
        return false;
    *row = r - 1;
    *column = c - 1;
    return true;
}

XlsxCell XlsxSheet::cell(const QString &name) const
{
    int r = 0, c = 0;
    return parseCellName(name, &r, &c) ? cell(r, c) : XlsxCell{};
}

static QByteArray firstBytes(const QString &path, int n)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.read(n) : QByteArray();
}

bool looksLikeZip(const QString &path) { return firstBytes(path, 4) == QByteArray("PK\x03\x04", 4); }

bool looksLikeOldExcel(const QString &path)
{
    return firstBytes(path, 8) == QByteArray("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8);
}

namespace {

struct Sheet {
    QString name, part;
};

QString resolvePart(const QString &base, const QString &target)
{
    if (target.startsWith(QLatin1Char('/')))
        return target.mid(1);
    QStringList parts = base.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    for (const QString &p : target.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
        if (p == QLatin1String(".."))
            parts.removeLast();
        else if (p != QLatin1String("."))
            parts << p;
    }
    return parts.join(QLatin1Char('/'));
}

// Text of an element and its descendants' <t>, leaving out phonetic runs.
QString stringItem(QXmlStreamReader &x)
{
    QString text;
    int phonetic = 0;
    const QString endName = x.name().toString();
    while (!x.atEnd()) {
        x.readNext();
        if (x.isStartElement()) {
            if (x.name() == QLatin1String("rPh"))
                ++phonetic;
            else if (x.name() == QLatin1String("t") && phonetic == 0)
                text += x.readElementText(QXmlStreamReader::IncludeChildElements);
        } else if (x.isEndElement()) {
            if (x.name() == QLatin1String("rPh"))
                --phonetic;
            else if (x.name() == endName)
                break;
        }
    }
    return text;
}

} // namespace

struct XlsxBook::Data {
    QString path;
    unzFile zip = nullptr;
    QList<Sheet> sheets;
    QStringList shared;

    ~Data()
    {
        if (zip)
            unzClose(zip);
    }

    [[noreturn]] void damaged() const
    {
        throw DbError(QStringLiteral("Не удалось прочитать книгу Excel «%1»: архив поврежден.").arg(path));
    }

    [[noreturn]] void malformed() const
    {
        throw DbError(QStringLiteral("Не удалось прочитать книгу Excel «%1»: ее содержимое повреждено.").arg(path));
    }

    QByteArray part(const QString &name, bool required) const
    {
        // Part names are compared without regard to case, as the packaging convention says.
        if (unzLocateFile(zip, name.toUtf8().constData(), 2) != UNZ_OK) {
            if (required)
                throw DbError(QStringLiteral("Файл «%1» не является книгой Excel: в нем нет части «%2».").arg(path, name));
            return {};
        }
        unz_file_info64 info{};
        if (unzGetCurrentFileInfo64(zip, &info, nullptr, 0, nullptr, 0, nullptr, 0) != UNZ_OK
            || info.uncompressed_size > quint64(1) << 31 || unzOpenCurrentFile(zip) != UNZ_OK)
            damaged();
        QByteArray bytes;
        bytes.reserve(qsizetype(info.uncompressed_size));
        char buffer[65536];
        int n = 0;
        while ((n = unzReadCurrentFile(zip, buffer, sizeof buffer)) > 0) {
            if (bytes.size() + n > (qsizetype(1) << 31))
                break;
            bytes.append(buffer, n);
        }
        // The check of the entry's CRC happens on closing it.
        if (unzCloseCurrentFile(zip) != UNZ_OK || n < 0)
            damaged();
        return bytes;
    }
};

XlsxBook::XlsxBook(const QString &path) : d(std::make_unique<Data>())
{
    d->path = path;
    if (!QFile::exists(path))
        throw DbError(QStringLiteral("Файл «%1» не найден.").arg(path));
    if (looksLikeZip(path))
        d->zip = unzOpen64(QFile::encodeName(path).constData());
    if (!d->zip)
        throw DbError(QStringLiteral("Файл «%1» не является книгой Excel (.xlsx).").arg(path));

    // The relationships of the workbook: sheet parts and the shared strings.
    QHash<QString, QString> targets;
    QString sharedPart = QStringLiteral("xl/sharedStrings.xml");
    {
        QXmlStreamReader x(d->part(QStringLiteral("xl/_rels/workbook.xml.rels"), true));
        while (!x.atEnd()) {
            if (x.readNext() == QXmlStreamReader::StartElement && x.name() == QLatin1String("Relationship")) {
                const QString target = resolvePart(QStringLiteral("xl"), x.attributes().value(QLatin1String("Target")).toString());
                targets.insert(x.attributes().value(QLatin1String("Id")).toString(), target);
                if (x.attributes().value(QLatin1String("Type")).endsWith(QLatin1String("/sharedStrings")))
                    sharedPart = target;
            }
        }
        if (x.hasError())
            d->malformed();
    }
    {
        QXmlStreamReader x(d->part(QStringLiteral("xl/workbook.xml"), true));
        while (!x.atEnd()) {
            if (x.readNext() == QXmlStreamReader::StartElement && x.name() == QLatin1String("sheet")) {
                QString id;
                for (const QXmlStreamAttribute &a : x.attributes())
                    if (a.name() == QLatin1String("id"))
                        id = a.value().toString();
                d->sheets << Sheet{x.attributes().value(QLatin1String("name")).toString(), targets.value(id)};
            }
        }
        if (x.hasError() || d->sheets.isEmpty())
            d->malformed();
    }
    if (const QByteArray strings = d->part(sharedPart, false); !strings.isEmpty()) {
        QXmlStreamReader x(strings);
        while (!x.atEnd()) {
            if (x.readNext() == QXmlStreamReader::StartElement && x.name() == QLatin1String("si"))
                d->shared << stringItem(x);
        }
        if (x.hasError())
            d->malformed();
    }
}

XlsxBook::~XlsxBook() = default;

QStringList XlsxBook::sheetNames() const
{
    QStringList names;
    for (const Sheet &s : d->sheets)
        names << s.name;
    return names;
}

QString readingCancelledMessage() { return QStringLiteral("Чтение файла отменено, данные не изменены."); }

XlsxSheet XlsxBook::sheet(int index, const std::function<bool(qint64, qint64)> &progress) const
{
    XlsxSheet out;
    if (index < 0 || index >= d->sheets.size())
        return out;
    out.name = d->sheets[index].name;
    const QByteArray xml = d->part(d->sheets[index].part, true);
    QXmlStreamReader x(xml);
    int row = -1, column = -1;
    int rowsRead = 0;
    while (!x.atEnd()) {
        if (x.readNext() != QXmlStreamReader::StartElement)
            continue;
        const QStringView name = x.name();
        if (name == QLatin1String("row")) {
            if (progress && ++rowsRead % 500 == 0 && !progress(x.characterOffset(), xml.size()))
                throw DbError(readingCancelledMessage());
            bool ok = false;
            const int r = x.attributes().value(QLatin1String("r")).toInt(&ok);
            row = ok && r > 0 ? r - 1 : row + 1;
            column = -1;
        } else if (name == QLatin1String("c")) {
            int r = row, c = column + 1;
            const QXmlStreamAttributes attributes = x.attributes(); // once: each call copies them
            const QStringView ref = attributes.value(QLatin1String("r"));
            if (!ref.isEmpty() && !parseCellName(ref.toString(), &r, &c))
                d->malformed();
            if (r < 0)
                r = 0;
            row = r;
            column = c;
            const QString type = attributes.value(QLatin1String("t")).toString();
            XlsxCell cell;
            bool has = false;
            while (!x.atEnd()) {
                x.readNext();
                if (x.isEndElement() && x.name() == QLatin1String("c"))
                    break;
                if (!x.isStartElement())
                    continue;
                if (x.name() == QLatin1String("v")) {
                    const QString v = x.readElementText();
                    has = true;
                    if (type == QLatin1String("s")) {
                        bool ok = false;
                        const int i = v.toInt(&ok);
                        if (!ok || i < 0 || i >= d->shared.size())
                            d->malformed();
                        cell.text = d->shared[i];
                    } else if (type == QLatin1String("str") || type == QLatin1String("e")) {
                        cell.text = v;
                    } else if (type == QLatin1String("b")) {
                        cell.text = v == QLatin1String("1") ? QStringLiteral("1") : QStringLiteral("0");
                        cell.number = true;
                    } else {
                        cell.text = v;
                        cell.number = true;
                    }
                } else if (x.name() == QLatin1String("is")) {
                    cell.text = stringItem(x);
                    has = true;
                }
            }
            if (has) {
                out.cells.insert(XlsxSheet::cellKey(r, c), cell);
                out.rowCount = qMax(out.rowCount, r + 1);
                out.columnCount = qMax(out.columnCount, c + 1);
            }
        } else if (name == QLatin1String("mergeCell")) {
            const QStringList ends = x.attributes().value(QLatin1String("ref")).toString().split(QLatin1Char(':'));
            XlsxRange m;
            if (ends.size() == 2 && parseCellName(ends[0], &m.firstRow, &m.firstColumn)
                && parseCellName(ends[1], &m.lastRow, &m.lastColumn))
                out.merges << m;
        }
    }
    if (x.hasError())
        d->malformed();
    return out;
}

} // namespace kal
