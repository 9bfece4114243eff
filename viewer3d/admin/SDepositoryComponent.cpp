/*
 * Implements a widget that edits a depository construction. It has a left list of drawing systems
 * headed by an "All Drawings" row, a right list of named parameter records, and two combo boxes
 * that pick the ordinary and the special record for the current drawing. The free functions
 * LayoutControls and DepositoryButtons work out child geometry and button states from metrics and
 * counts, and the widget applies them. Every change the code makes to its child widgets runs under
 * a Guard on m_updating, so the signal lambdas ignore it. The add and delete actions write to the
 * depository, refill the lists, fire the index-change callback and OnChange, and finish with
 * UpdateButtons.
 */
#include "viewer3d/admin/SDepositoryComponent.h"

#include "viewer3d/admin/SDrawingsFinderUn.h"
#include "viewer3d/project/HcProject3D.h"

#include "engine3d/files/SProject.h"

#include <QComboBox>
#include <QFrame>
#include <QLabel>
#include <QListWidget>
#include <QPainter>
#include <QToolButton>

#include <algorithm>

namespace {

// The first row of the drawing list stands for drawing index -1, so list row = drawing index + 1
// throughout.
constexpr char kAllDrawings[] = "All Drawings";

// Glyphs drawn in code: 0 add, 1 delete, 2 up, 3 down.
QIcon Glyph(int Kind)
{
    // Each icon is a 16x16 transparent pixmap; any Kind other than 0 or 1 draws a triangle that
    // points up only for 2, so 3 and any other value give the down arrow.
    QPixmap image(16, 16);
    image.fill(Qt::transparent);
    QPainter p(&image);
    switch (Kind) {
    case 0:
        p.fillRect(7, 3, 2, 10, QColor(0x00, 0x80, 0x00));
        p.fillRect(3, 7, 10, 2, QColor(0x00, 0x80, 0x00));
        break;
    case 1:
        p.setPen(QPen(QColor(0x80, 0x00, 0x00), 2));
        p.drawLine(4, 4, 12, 12);
        p.drawLine(12, 4, 4, 12);
        break;
    default: {
        p.setPen(Qt::NoPen);
        p.setBrush(Qt::black);
        // Both triangles centre on x=8; up has its tip at y=4 and base at y=11, and down mirrors
        // that.
        const QPolygon up({QPoint(8, 4), QPoint(13, 11), QPoint(3, 11)});
        const QPolygon down({QPoint(8, 12), QPoint(13, 5), QPoint(3, 5)});
        p.drawPolygon(Kind == 2 ? up : down);
        break;
    }
    }
    return QIcon(image);
}

// Sets a flag for a scope.
struct Guard {
    bool& Flag;
    bool Was;
    // The previous value is restored on destruction, so nested guards such as ShowCurrent inside
    // SetCurrentDrawing keep m_updating set until the outermost guard ends.
    explicit Guard(bool& F) : Flag(F), Was(F) { Flag = true; }
    ~Guard() { Flag = Was; }
};

}  // namespace

// Drawing buttons start at x=1 (Add, Delete) and end against the bevel (Prev, Next); record
// buttons start past the bevel and end at Width-1. With the default metrics, DeleteDrawing is at
// x=29, PrevDrawing at 72, NextDrawing at 100, AddRecord at 133 and DeleteRecord at 161.
TSDepositoryPlaces LayoutControls(const TSDepositoryMetrics& M, int Width, int Height, int BoxHeight,
                                  int LabelHeight, int LabelWidth)
{
    TSDepositoryPlaces p;
    const int bw = M.BtnWidth, bh = M.BtnHeight;
    p.Bevel = QRect(M.BevelPos, 0, 2, Height);
    p.AddDrawing = QRect(1, 1, bw, bh);
    p.DeleteDrawing = QRect(1 + bw + M.BtnXInterval, 1, bw, bh);
    p.NextDrawing = QRect(M.BevelPos - M.BevelInterval - bw, 1, bw, bh);
    p.PrevDrawing = QRect(p.NextDrawing.x() - M.BtnXInterval - bw, 1, bw, bh);
    p.AddRecord = QRect(M.BevelPos + 2 + M.BevelInterval, 1, bw, bh);
    p.DeleteRecord = QRect(p.AddRecord.x() + bw + M.BtnXInterval, 1, bw, bh);
    p.NextRecord = QRect(Width - 1 - bw, 1, bw, bh);
    p.PrevRecord = QRect(p.NextRecord.x() - M.BtnXInterval - bw, 1, bw, bh);
    // The boxes run below both lists, so a record's name shows whole; a label
    // wider than its room pushes its box to the right.
    const int boxLeft = std::max(M.BoxPos, M.LabelPos + LabelWidth + M.BoxInterval);
    // Example: with BoxPos 50 and LabelPos 5, a 60 px label with BoxInterval 3 needs 5+60+3=68, so
    // the boxes start at x=68 instead of 50.
    const int boxWidth = Width - 1 - boxLeft;
    // The special box sits on the bottom edge, with the ordinary box BoxInterval above it.
    p.SpecialBox = QRect(boxLeft, Height - 1 - BoxHeight, boxWidth, BoxHeight);
    p.OrdinaryBox = QRect(boxLeft, p.SpecialBox.y() - M.BoxInterval - BoxHeight, boxWidth, BoxHeight);
    const int listTop = bh + 1 + M.BtnYInterval;
    // The lists start below the button row (y=25 with the defaults) and end BoxInterval above the
    // ordinary box, because the height is that bottom minus listTop.
    const int listHeight = p.OrdinaryBox.y() - M.BoxInterval - 1 - bh - M.BtnYInterval;
    p.Bevel = QRect(M.BevelPos, 0, 2, p.OrdinaryBox.y() - M.BoxInterval);
    p.DrawingList = QRect(1, listTop, M.BevelPos - 1 - M.BevelInterval, listHeight);
    p.RecordList = QRect(p.AddRecord.x(), listTop, Width - 1 - p.AddRecord.x(), listHeight);
    // Each label is centred vertically on its box by half the height difference, rounded down by
    // integer division.
    p.OrdinaryLabel = QRect(M.LabelPos, p.OrdinaryBox.y() + (BoxHeight - LabelHeight) / 2, LabelWidth, LabelHeight);
    p.SpecialLabel = QRect(M.LabelPos, p.SpecialBox.y() + (BoxHeight - LabelHeight) / 2, LabelWidth, LabelHeight);
    return p;
}

// Without a depository all eight stay false. Add and delete also need the control unlocked, while
// navigation works when locked. PrevDrawing is allowed at index 0 because -1 (All Drawings) lies
// before it, but PrevRecord needs an index above 0. Example: with 3 entries and current drawing 2,
// NextDrawing is false since 2 < 2 fails.
TSDepositoryButtons DepositoryButtons(bool HasDepository, bool Locked, std::int32_t Entries, std::int32_t Records,
                                      std::int32_t CurrentDrawing, std::int32_t CurrentRecord)
{
    TSDepositoryButtons b;
    b.AddDrawing = HasDepository && !Locked;
    b.AddRecord = HasDepository && !Locked;
    b.PrevDrawing = HasDepository && CurrentDrawing >= 0;
    b.PrevRecord = HasDepository && CurrentRecord > 0;
    if (HasDepository) {
        b.DeleteDrawing = Entries >= 1 && CurrentDrawing >= 0 && !Locked;
        b.DeleteRecord = Records > 0 && !Locked;
        b.NextDrawing = CurrentDrawing < Entries - 1;
        b.NextRecord = CurrentRecord < Records - 1;
    }
    return b;
}

TSDepositoryComponent::TSDepositoryComponent(QWidget* Parent) : QWidget(Parent)
{
    setObjectName("SDepositoryComponent");
    m_drawingList = new QListWidget(this);
    m_recordList = new QListWidget(this);
    m_recordList->setEditTriggers(QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed);
    m_ordinaryBox = new QComboBox(this);
    m_specialBox = new QComboBox(this);
    m_ordinaryLabel = new QLabel("Ordinary", this);
    m_specialLabel = new QLabel("Special", this);
    m_bevel = new QFrame(this);
    m_bevel->setFrameShape(QFrame::VLine);
    m_bevel->setFrameShadow(QFrame::Sunken);
    // Buttons 0–3 act on drawings and 4–7 on records, each group ordered add, delete, prev, next;
    // the accessors, LayoutChildren and UpdateButtons all rely on this order.
    static constexpr int kGlyphs[8] = {0, 1, 2, 3, 0, 1, 2, 3};
    for (int i = 0; i < 8; ++i) {
        m_buttons[i] = new QToolButton(this);
        m_buttons[i]->setAutoRaise(true);
        m_buttons[i]->setIcon(Glyph(kGlyphs[i]));
    }
    // Subtracting one maps the list row back to a drawing index, so the "All Drawings" row selects
    // -1.
    connect(m_drawingList, &QListWidget::itemClicked, this, [this](QListWidgetItem* Item) {
        if (!m_updating)
            SetCurrentDrawing(m_drawingList->row(Item) - 1);
    });
    // currentRowChanged also fires while the list is cleared or refilled (row -1); the guard and
    // the Row >= 0 check keep that from moving the current record.
    connect(m_recordList, &QListWidget::currentRowChanged, this, [this](int Row) {
        if (!m_updating && Row >= 0)
            SetCurrentRecord(Row);
    });
    // itemChanged also fires for text set by code, which RecordEdited filters through m_updating.
    connect(m_recordList, &QListWidget::itemChanged, this, [this](QListWidgetItem* Item) { RecordEdited(Item); });
    connect(m_ordinaryBox, &QComboBox::activated, this, [this](int Index) { BoxChanged(false, Index); });
    connect(m_specialBox, &QComboBox::activated, this, [this](int Index) { BoxChanged(true, Index); });
    connect(AddDrawingBtn(), &QToolButton::clicked, this, [this] { AddDrawingBtnClick(); });
    connect(DeleteDrawingBtn(), &QToolButton::clicked, this, [this] { DeleteDrawingBtnClick(); });
    // Prev and Next pass indices that may be out of range; SetCurrentDrawing and SetCurrentRecord
    // clamp them.
    connect(PrevDrawingBtn(), &QToolButton::clicked, this, [this] {
        if (m_depository)
            SetCurrentDrawing(m_currentDrawing - 1);
    });
    connect(NextDrawingBtn(), &QToolButton::clicked, this, [this] {
        if (m_depository)
            SetCurrentDrawing(m_currentDrawing + 1);
    });
    connect(AddRecordBtn(), &QToolButton::clicked, this, [this] { AddRecordBtnClick(); });
    connect(DeleteRecordBtn(), &QToolButton::clicked, this, [this] { DeleteRecordBtnClick(); });
    connect(PrevRecordBtn(), &QToolButton::clicked, this, [this] {
        if (m_depository)
            SetCurrentRecord(m_currentRecord - 1);
    });
    connect(NextRecordBtn(), &QToolButton::clicked, this, [this] {
        if (m_depository)
            SetCurrentRecord(m_currentRecord + 1);
    });
    resize(256, 128);
    LayoutChildren();
    // With no depository yet, this leaves the lists holding only "All Drawings" and all buttons
    // disabled.
    RefreshAll();
}

TSDepositoryComponent::~TSDepositoryComponent() = default;

void TSDepositoryComponent::SetDepository(TSDepositoryCustomConstruction3D* Depository)
{
    // Passing the same pointer again neither refills the lists nor fires the change callbacks.
    if (Depository == m_depository)
        return;
    m_depository = Depository;
    RefreshAll();
}

void TSDepositoryComponent::SetLocked(bool On)
{
    if (On == m_locked)
        return;
    m_locked = On;
    // Locking changes only the button states; the lists and boxes keep their contents.
    UpdateButtons();
}

void TSDepositoryComponent::SetMetrics(const TSDepositoryMetrics& Metrics)
{
    // The defaulted == compares all nine fields, so unchanged metrics cause no new layout.
    if (Metrics == m_metrics)
        return;
    m_metrics = Metrics;
    LayoutChildren();
}

void TSDepositoryComponent::resizeEvent(QResizeEvent* Event)
{
    QWidget::resizeEvent(Event);
    LayoutChildren();
}

void TSDepositoryComponent::LayoutChildren()
{
    // Heights and widths come from size hints, so the layout follows the style's font; the wider
    // of the two labels sets the shared label width.
    const int boxHeight = m_ordinaryBox->sizeHint().height();
    const QSize label = m_ordinaryLabel->sizeHint();
    const int labelWidth = std::max(label.width(), m_specialLabel->sizeHint().width());
    const TSDepositoryPlaces p = LayoutControls(m_metrics, width(), height(), boxHeight, label.height(), labelWidth);
    m_bevel->setGeometry(p.Bevel);
    const QRect* buttons[8] = {&p.AddDrawing, &p.DeleteDrawing, &p.PrevDrawing, &p.NextDrawing,
                               &p.AddRecord,  &p.DeleteRecord,  &p.PrevRecord,  &p.NextRecord};
    for (int i = 0; i < 8; ++i)
        m_buttons[i]->setGeometry(*buttons[i]);
    m_ordinaryBox->setGeometry(p.OrdinaryBox);
    m_specialBox->setGeometry(p.SpecialBox);
    m_drawingList->setGeometry(p.DrawingList);
    m_recordList->setGeometry(p.RecordList);
    m_ordinaryLabel->setGeometry(p.OrdinaryLabel);
    // The special label keeps its own hint width rather than the shared one.
    m_specialLabel->setGeometry(p.SpecialLabel.x(), p.SpecialLabel.y(), m_specialLabel->sizeHint().width(),
                                p.SpecialLabel.height());
}

void TSDepositoryComponent::FillBoxes()
{
    // Both boxes list every record name in record order, so a combo index equals a record index.
    for (QComboBox* box : {m_ordinaryBox, m_specialBox}) {
        box->clear();
        if (m_depository)
            for (std::int32_t i = 0; i < m_depository->RecordCount(); ++i)
                box->addItem(QString::fromStdString(m_depository->GetRecordName(i)));
    }
}

void TSDepositoryComponent::FillLists()
{
    // The guard stops the clear and add signals from moving the current record or renaming
    // records.
    Guard guard(m_updating);
    m_recordList->clear();
    if (m_depository)
        for (std::int32_t i = 0; i < m_depository->RecordCount(); ++i) {
            auto* item = new QListWidgetItem(QString::fromStdString(m_depository->GetRecordName(i)), m_recordList);
            item->setFlags(item->flags() | Qt::ItemIsEditable);
        }
    FillBoxes();
    m_drawingList->clear();
    m_drawingList->addItem(kAllDrawings);
    if (m_depository)
        for (std::int32_t i = 0; i < m_depository->EntryCount(); ++i) {
            TSCustomDrawSystem3D* ds = m_depository->GetDrawSystem(i);
            // A null draw system still gets an empty row, so rows stay aligned with entry indices.
            m_drawingList->addItem(ds ? QString::fromStdString(ds->Name()) : QString());
        }
}

void TSDepositoryComponent::ShowCurrent()
{
    if (!m_depository)
        return;
    Guard guard(m_updating);
    // The boxes show the records assigned to the current drawing index, which may be -1.
    m_ordinaryBox->setCurrentIndex(m_depository->GetDrawSystemRecord(m_currentDrawing, false));
    m_specialBox->setCurrentIndex(m_depository->GetDrawSystemRecord(m_currentDrawing, true));
    m_drawingList->setCurrentRow(m_currentDrawing + 1);
    // The row is set only if it exists, so an empty record list keeps no current row.
    if (m_recordList->count() > m_currentRecord)
        m_recordList->setCurrentRow(m_currentRecord);
}

void TSDepositoryComponent::RefreshAll()
{
    FillLists();
    if (m_depository) {
        // Indices outside the new counts are pulled back: a current drawing of 4 with 3 entries
        // becomes -1, and a record past the end becomes 0.
        if (m_currentDrawing >= m_depository->EntryCount())
            m_currentDrawing = -1;
        if (m_currentRecord >= m_depository->RecordCount())
            m_currentRecord = 0;
    }
    ShowCurrent();
    UpdateButtons();
    if (m_depository) {
        // Both callbacks fire on every refresh that has a depository, even when the indices did
        // not change.
        Fire(OnCurrentDrawingChange);
        Fire(OnCurrentRecordChange);
    }
}

void TSDepositoryComponent::SetCurrentDrawing(std::int32_t Index)
{
    if (!m_depository)
        return;
    // The range is [-1, EntryCount-1]; with no entries only -1 (All Drawings) remains.
    Index = std::clamp(Index, -1, m_depository->EntryCount() - 1);
    if (Index != m_currentDrawing) {
        {
            Guard guard(m_updating);
            m_currentDrawing = Index;
            m_drawingList->setCurrentRow(Index + 1);
            ShowCurrent();
        }
        Fire(OnCurrentDrawingChange);
    }
    // Buttons are refreshed even when the index did not change.
    UpdateButtons();
}

void TSDepositoryComponent::SetCurrentRecord(std::int32_t Index)
{
    if (!m_depository)
        return;
    // The upper bound is applied before the lower one, so with no records any index ends at 0 (for
    // example, 5 becomes -1, then 0).
    if (Index > m_depository->RecordCount() - 1)
        Index = m_depository->RecordCount() - 1;
    if (Index < 0)
        Index = 0;
    if (Index != m_currentRecord) {
        {
            Guard guard(m_updating);
            m_currentRecord = Index;
            if (Index < m_recordList->count())
                m_recordList->setCurrentRow(Index);
        }
        Fire(OnCurrentRecordChange);
    }
    UpdateButtons();
}

void TSDepositoryComponent::BoxChanged(bool Special, int Index)
{
    if (m_updating || m_locked || !m_depository)
        return;
    // The depository is written only when the chosen record differs, so selecting the stored
    // record again fires no OnChange.
    if (Index != m_depository->GetDrawSystemRecord(m_currentDrawing, Special)) {
        m_depository->SetDrawSystemRecord(m_currentDrawing, Special, Index);
        DoChange();
    }
}

void TSDepositoryComponent::RecordEdited(QListWidgetItem* Item)
{
    if (m_updating)
        return;
    if (m_locked || !m_depository) {
        // Refused: the list shows the stored name again.
        Guard guard(m_updating);
        // With no depository the edited text is emptied; otherwise it goes back to the name stored
        // for that row.
        Item->setText(QString::fromStdString(m_depository ? m_depository->GetRecordName(m_recordList->row(Item)) : ""));
        return;
    }
    const std::int32_t row = m_recordList->row(Item);
    // The row index equals the record index because FillLists adds records in order.
    m_depository->SetRecordName(row, Item->text().toStdString());
    {
        Guard guard(m_updating);
        // The boxes are refilled because they show record names, and their selections are restored
        // under the guard.
        FillBoxes();
        m_ordinaryBox->setCurrentIndex(m_depository->GetDrawSystemRecord(m_currentDrawing, false));
        m_specialBox->setCurrentIndex(m_depository->GetDrawSystemRecord(m_currentDrawing, true));
    }
    DoChange();
}

void TSDepositoryComponent::AddDrawingBtnClick()
{
    if (!m_depository || m_locked) {
        UpdateButtons();
        return;
    }
    // The project is found through the construction given to SetConstruction, and may be null when
    // either cast fails.
    auto* project = dynamic_cast<THalcyte3DProject*>(FindProjectOfObject(dynamic_cast<TSObject*>(m_construction)));
    if (TSCustomDrawSystem3D* ds = TSDrawingFinderForm::Execute(project)) {
        // A negative index means the depository did not add the drawing, and then nothing is
        // refilled or fired.
        const std::int32_t index = m_depository->AddDrawSystem(ds);
        if (index >= 0) {
            // The index is set before FillLists so that ShowCurrent selects the new row.
            m_currentDrawing = index;
            FillLists();
            ShowCurrent();
            Fire(OnCurrentDrawingChange);
            DoChange();
        }
    }
    UpdateButtons();
}

void TSDepositoryComponent::DeleteDrawingBtnClick()
{
    if (m_depository && !m_locked && m_currentDrawing >= 0) {
        m_depository->DeleteDrawSystem(m_currentDrawing);
        // Deleting the last entry moves to the new last one; deleting the only entry gives
        // EntryCount()-1 = -1, the All Drawings row.
        if (m_currentDrawing >= m_depository->EntryCount())
            m_currentDrawing = m_depository->EntryCount() - 1;
        FillLists();
        ShowCurrent();
        Fire(OnCurrentDrawingChange);
        DoChange();
    }
    UpdateButtons();
}

void TSDepositoryComponent::AddRecordBtnClick()
{
    if (m_depository && !m_locked) {
        // The new record is appended at index RecordCount and made current: with 2 records, index
        // 2 gets kNoNamedRecord and the count becomes 3.
        m_currentRecord = m_depository->RecordCount();
        m_depository->SetRecordCount(m_currentRecord + 1);
        m_depository->SetRecordName(m_currentRecord, kNoNamedRecord);
        FillLists();
        ShowCurrent();
        Fire(OnCurrentRecordChange);
        DoChange();
    }
    UpdateButtons();
}

void TSDepositoryComponent::DeleteRecordBtnClick()
{
    if (m_depository && !m_locked && m_depository->RecordCount() > 0) {
        m_depository->DeleteRecord(m_currentRecord);
        // Deleting the last record moves to the new last one; deleting the only record leaves the
        // index at -1.
        if (m_currentRecord >= m_depository->RecordCount())
            m_currentRecord = m_depository->RecordCount() - 1;
        FillLists();
        ShowCurrent();
        Fire(OnCurrentRecordChange);
        DoChange();
    }
    UpdateButtons();
}

void TSDepositoryComponent::UpdateButtons()
{
    const std::int32_t entries = m_depository ? m_depository->EntryCount() : 0;
    const std::int32_t records = m_depository ? m_depository->RecordCount() : 0;
    const TSDepositoryButtons b =
        DepositoryButtons(m_depository != nullptr, m_locked, entries, records, m_currentDrawing, m_currentRecord);
    // The order must match the m_buttons layout set in the constructor.
    const bool on[8] = {b.AddDrawing, b.DeleteDrawing, b.PrevDrawing, b.NextDrawing,
                        b.AddRecord,  b.DeleteRecord,  b.PrevRecord,  b.NextRecord};
    for (int i = 0; i < 8; ++i)
        m_buttons[i]->setEnabled(on[i]);
}

void TSDepositoryComponent::DoChange()
{
    // OnChange fires only when a depository is attached.
    if (m_depository)
        Fire(OnChange);
}

void TSDepositoryComponent::Fire(const std::function<void()>& Event)
{
    // Empty std::function callbacks are skipped, so handlers may be left unset.
    if (Event)
        Event();
}
