#pragma once
// The modeless "Binary File Information" dialog: the user describes a binary raster
// file and the window to cut from it, sees the new file's size, looks at a
// subsampled preview whose selection frame sets the window, and starts imports.
// It stays open after Execute and deletes itself when closed.

#include <memory>
#include <string>

#include "ConverterDialog.h"
#include "preview/ImportPreview.h"
#include "rawdata/RawImportForm.h"

namespace plat {
class Dialog;
struct DialogTemplate;
}  // namespace plat

class CRawImportDlg final : public ConverterDialog {
public:
    enum : unsigned {
        IDD = 361,
        IDC_PPR = 3010,
        IDC_RECORDS = 3011,
        IDC_WIN_WIDTH = 3013,
        IDC_WIN_HEIGHT = 3014,
        IDC_DELTA_X = 3031,
        IDC_HEADER = 3033,
        IDC_DELTA_Y = 3034,
        IDC_PREFIX = 3067,
        IDC_COMPONENT = 3084,
        IDC_DATA_KIND = 3085,
        IDC_RECORD_LENGTH = 3090,
        IDC_NEW_SIZE = 3092,
        IDC_INTEL = 3101,
        IDC_MOTOROLA = 3102,
        IDC_PREVIEW = 3108,
        IDC_HELP = 3137,
        IDC_EXECUTE = 1,
        IDC_CLOSE = 2,
    };

    CRawImportDlg(std::string input, std::string output);
    // Owns its window: neither copied nor moved.
    CRawImportDlg(const CRawImportDlg&) = delete;
    CRawImportDlg& operator=(const CRawImportDlg&) = delete;

    // Builds the window from template 361 and shows it; false when it cannot be made.
    // From then on the object deletes itself when its window is closed.
    bool Create();

    const std::string& PreviewFile() const { return m_preview.File(); }
    int PreviewStep() const { return m_preview.Step(); }
    bool PreviewReady() const { return m_preview.Ready(); }
    PreviewViewer* Viewer() const { return m_preview.Viewer(); }
    static const plat::DialogTemplate& Template();

private:
    ~CRawImportDlg() override;
    void OnInitDialog() override;
    void OnExecute() override;
    void OnPreview();
    void OnFrameMoved(int x, int y, int width, int height);
    std::string HelpTopic() const override;
    void OnClose() override;
    void OnDataKindChange();
    void OnRecordShapeChange();
    void OnPixelsPerRecordChange();
    void OnRecordsChange();
    void RefreshNewSize();
    void FillComponentList();
    // Reads every field; with report, a field that holds no number is shown in a box
    // and false is answered (without, such a field keeps its value).
    bool UpdateData(bool report);
    void ShowData();
    void SetInt(unsigned id, int value);
    void Box(const std::string& text) const;

    ImportPreview m_preview;
    RawImportFields m_fields;
    bool m_showing = false;  // the fields are being written: their change notices are ours
};

// Creates the dialog for the two files, modeless and without parent; nonzero on success.
int LaunchRawImport(const char* input, const char* output);
