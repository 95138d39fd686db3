#pragma once
#include <QDialog>

class QCheckBox;
class QComboBox;
class QPushButton;

namespace kal {

// "Параметры сохранения отчета": the document type, the edition year of the form and the
// save mode, chosen by the button that closes the dialog. Created at start-up and kept.
class TFormExport : public QDialog {
    Q_OBJECT
public:
    explicit TFormExport(QWidget *parent = nullptr);

    enum SaveMode { ToReportFolder, ToChosenFile };

    // Before showing: the type of the tab the command came from, the sites of the year (the
    // whole organisation chosen), the reporting year, whose edition in force is chosen, and the
    // year the full form can be compared with (0: none).
    void prepare(int docType, const QList<std::pair<qint64, QString>> &sites = {}, int reportingYear = 0,
                 int comparedYear = 0);

    int docType() const { return m_docType; }
    int docYear() const { return m_docYear; }
    SaveMode saveMode() const { return m_saveMode; }
    // The site the report is for, or -1 for the whole organisation.
    qint64 site() const { return m_site; }
    // Whether the workbook gets the sheet comparing the form with the compared year.
    bool comparison() const { return m_comparison; }

    void sB_saveDefaultClick();
    void sB_saveAsClick();

    QComboBox *sCB_docType, *sCB_docYear, *sCB_site;
    QCheckBox *sCB_comparison;
    QPushButton *sB_saveDefault, *sB_saveAs, *sB_cancel;

private:
    void record(SaveMode mode);
    void fillEditions();
    void updateComparison();

    int m_docType = 0;
    int m_docYear = 2016;
    SaveMode m_saveMode = ToReportFolder;
    qint64 m_site = -1;
    int m_reportingYear = 0;
    int m_comparedYear = 0;
    bool m_comparison = false;
};

} // namespace kal
