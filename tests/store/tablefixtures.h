#pragma once
// Small table files made on the spot: workbooks written part by part (so that a part can be
// anything, damaged ones included) and CSV files.
#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QList>
#include <QString>
#include <QStringList>
#include <minizip/unzip.h>
#include <minizip/zip.h>
#include <utility>

namespace kal::fixtures {

// One entry of a zip archive. declaredSize >= 0 writes the entry stored, as it is, with that
// uncompressed size in its headers whatever it holds.
struct ZipPart {
    QString name;
    QByteArray bytes;
    qint64 declaredSize = -1;
};
using Parts = QList<ZipPart>;

inline quint32 crc32Of(const QByteArray &bytes)
{
    quint32 crc = 0xFFFFFFFFu;
    for (char ch : bytes) {
        crc ^= uchar(ch);
        for (int k = 0; k < 8; ++k)
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

inline bool writeZip(const QString &path, const Parts &parts)
{
    zipFile z = zipOpen64(QFile::encodeName(path).constData(), APPEND_STATUS_CREATE);
    if (!z)
        return false;
    bool ok = true;
    for (const ZipPart &p : parts) {
        zip_fileinfo info{};
        const QByteArray name = p.name.toUtf8();
        if (p.declaredSize < 0) {
            ok = ok && zipOpenNewFileInZip64(z, name.constData(), &info, nullptr, 0, nullptr, 0, nullptr, Z_DEFLATED,
                                             Z_DEFAULT_COMPRESSION, 1) == ZIP_OK;
            ok = ok && zipWriteInFileInZip(z, p.bytes.constData(), unsigned(p.bytes.size())) == ZIP_OK;
            ok = ok && zipCloseFileInZip(z) == ZIP_OK;
        } else {
            ok = ok && zipOpenNewFileInZip2_64(z, name.constData(), &info, nullptr, 0, nullptr, 0, nullptr, 0, 0, 1, 1)
                           == ZIP_OK;
            ok = ok && zipWriteInFileInZip(z, p.bytes.constData(), unsigned(p.bytes.size())) == ZIP_OK;
            ok = ok && zipCloseFileInZipRaw64(z, ZPOS64_T(p.declaredSize), crc32Of(p.bytes)) == ZIP_OK;
        }
    }
    return zipClose(z, nullptr) == ZIP_OK && ok;
}

// The entries of a zip archive, for a workbook written by a library to be damaged part by part.
inline Parts readZip(const QString &path)
{
    Parts parts;
    unzFile z = unzOpen64(QFile::encodeName(path).constData());
    if (!z)
        return parts;
    for (int r = unzGoToFirstFile(z); r == UNZ_OK; r = unzGoToNextFile(z)) {
        char name[512];
        unz_file_info64 info{};
        if (unzGetCurrentFileInfo64(z, &info, name, sizeof name, nullptr, 0, nullptr, 0) != UNZ_OK
            || unzOpenCurrentFile(z) != UNZ_OK)
            break;
        QByteArray bytes;
        char buffer[65536];
        for (int n; (n = unzReadCurrentFile(z, buffer, sizeof buffer)) > 0;)
            bytes.append(buffer, n);
        unzCloseCurrentFile(z);
        parts << ZipPart{QString::fromUtf8(name), bytes};
    }
    unzClose(z);
    return parts;
}

inline QByteArray sheetXml(const QByteArray &sheetData, const QByteArray &after = {})
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
           "<worksheet xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\" "
           "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\">"
           "<dimension ref=\"A1\"/><sheetData>"
           + sheetData + "</sheetData>" + after + "</worksheet>";
}

inline QByteArray sharedXml(const QStringList &items)
{
    QByteArray xml = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
                     "<sst xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\" count=\""
                     + QByteArray::number(items.size()) + "\" uniqueCount=\"" + QByteArray::number(items.size()) + "\">";
    for (const QString &s : items)
        xml += "<si><t xml:space=\"preserve\">" + s.toHtmlEscaped().toUtf8() + "</t></si>";
    return xml + "</sst>";
}

// A workbook of one sheet "Лист1": the sheet's <sheetData> content, and shared strings when
// given (the part itself, so that it can be anything).
inline Parts bookParts(const QByteArray &sheetData, const QByteArray &shared = {},
                       const QByteArray &sheetTarget = "worksheets/sheet1.xml")
{
    const QByteArray rels = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";
    Parts parts;
    parts << ZipPart{"[Content_Types].xml",
                     "<?xml version=\"1.0\" encoding=\"UTF-8\"?><Types "
                     "xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
                     "<Default Extension=\"rels\" ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/>"
                     "<Default Extension=\"xml\" ContentType=\"application/xml\"/></Types>"};
    parts << ZipPart{"_rels/.rels", "<?xml version=\"1.0\" encoding=\"UTF-8\"?><Relationships "
                                    "xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
                                    "<Relationship Id=\"rId1\" Type=\"" + rels + "/officeDocument\" Target=\"xl/workbook.xml\"/>"
                                    "</Relationships>"};
    parts << ZipPart{"xl/workbook.xml",
                     "<?xml version=\"1.0\" encoding=\"UTF-8\"?><workbook "
                     "xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\" xmlns:r=\"" + rels + "\">"
                     "<sheets><sheet name=\"Лист1\" sheetId=\"1\" r:id=\"rId1\"/></sheets></workbook>"};
    QByteArray wbRels = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><Relationships "
                        "xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
                        "<Relationship Id=\"rId1\" Type=\"" + rels + "/worksheet\" Target=\"" + sheetTarget + "\"/>";
    if (!shared.isNull())
        wbRels += "<Relationship Id=\"rId2\" Type=\"" + rels + "/sharedStrings\" Target=\"sharedStrings.xml\"/>";
    parts << ZipPart{"xl/_rels/workbook.xml.rels", wbRels + "</Relationships>"};
    parts << ZipPart{"xl/worksheets/sheet1.xml", sheetXml(sheetData)};
    if (!shared.isNull())
        parts << ZipPart{"xl/sharedStrings.xml", shared};
    return parts;
}

inline ZipPart *partNamed(Parts &parts, const QString &name)
{
    for (ZipPart &p : parts)
        if (p.name == name)
            return &p;
    return nullptr;
}

inline QString writeFile(const QDir &dir, const QString &name, const QByteArray &bytes)
{
    QFile f(dir.filePath(name));
    if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != bytes.size())
        return {};
    return f.fileName();
}

inline QString writeBook(const QDir &dir, const QString &name, const Parts &parts)
{
    const QString path = dir.filePath(name);
    return writeZip(path, parts) ? path : QString();
}

// A sheet row of inline strings and numbers: text cells are inline, a cell that reads as a
// number is a number.
inline QByteArray rowXml(int row, const QStringList &cells)
{
    QByteArray xml = "<row r=\"" + QByteArray::number(row) + "\">";
    for (int c = 0; c < cells.size(); ++c) {
        if (cells[c].isEmpty())
            continue;
        const QByteArray ref = QByteArray(1, char('A' + c)) + QByteArray::number(row);
        bool number = false;
        cells[c].toDouble(&number);
        if (number)
            xml += "<c r=\"" + ref + "\"><v>" + cells[c].toUtf8() + "</v></c>";
        else
            xml += "<c r=\"" + ref + "\" t=\"inlineStr\"><is><t>" + cells[c].toHtmlEscaped().toUtf8() + "</t></is></c>";
    }
    return xml + "</row>";
}

} // namespace kal::fixtures
