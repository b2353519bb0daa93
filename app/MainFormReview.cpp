// TMainForm: reviewing the results: the filter, the ordered rules and their
// dialog, the way through the groups, and the review's own settings.
#include <QByteArray>
#include <QCheckBox>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLineEdit>
#include <QScrollBar>
#include <QTimer>
#include <algorithm>
#include <set>

#include "app/Main.h"
#include "app/ResultsTree.h"
#include "app/RulesDialog.h"
#include "containers/GenList.h"

namespace {

char Fold(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + ('a' - 'A')) : c; }

// The bytes of one character of UTF-8 text starting at text[i] (1 for a stray byte).
std::size_t CharLength(std::string_view text, std::size_t i) {
    std::size_t n = 1;
    while (i + n < text.size() && (static_cast<unsigned char>(text[i + n]) & 0xC0) == 0x80) ++n;
    return n;
}

// The whole text matches the pattern: * any text, ? any one character,
// ASCII letters in any case.
bool GlobMatch(std::string_view pattern, std::string_view text) {
    std::size_t p = 0, t = 0, starP = std::string_view::npos, starT = 0;
    while (t < text.size()) {
        if (p < pattern.size() && pattern[p] == '*') {
            starP = ++p;
            starT = t;
        } else if (p < pattern.size() && pattern[p] == '?') {
            ++p;
            t += CharLength(text, t);
        } else if (p < pattern.size() && Fold(pattern[p]) == Fold(text[t])) {
            ++p;
            ++t;
        } else if (starP != std::string_view::npos) {
            p = starP;
            starT += CharLength(text, starT);
            t = starT;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == '*') ++p;
    return p == pattern.size();
}

// Whether text holds word (already folded), ASCII letters in any case.
bool HoldsFolded(std::string_view text, std::string_view word) {
    if (word.empty()) return true;
    if (text.size() < word.size()) return false;
    const char first = word.front();
    const std::size_t last = text.size() - word.size();
    for (std::size_t i = 0; i <= last; ++i) {
        if (Fold(text[i]) != first) continue;
        std::size_t k = 1;
        while (k < word.size() && Fold(text[i + k]) == word[k]) ++k;
        if (k == word.size()) return true;
    }
    return false;
}

// A number of bytes: digits, optionally followed by K, M or G (powers of 1024); -1 when not one.
std::int64_t ParseBytes(QString text) {
    text = text.trimmed().toUpper();
    if (text.endsWith(QLatin1Char('B'))) text.chop(1);
    std::int64_t unit = 1;
    if (text.endsWith(QLatin1Char('K'))) unit = 1024;
    else if (text.endsWith(QLatin1Char('M'))) unit = 1024 * 1024;
    else if (text.endsWith(QLatin1Char('G'))) unit = 1024 * 1024 * 1024;
    if (unit != 1) text.chop(1);
    bool ok = false;
    const qlonglong n = text.trimmed().toLongLong(&ok);
    return ok && n >= 0 ? n * unit : -1;
}

QString Plural(qint64 n, const char* one, const char* many) {
    return QStringLiteral("%1 %2").arg(n).arg(QString::fromLatin1(n == 1 ? one : many));
}

}  // namespace

void TMainForm::ShowReviewStatus(const QString& text) {
    if (lblReview != nullptr) lblReview->setText(text);
}

std::vector<int> TMainForm::SelectedGroups() const {
    std::set<int> groups;
    const ResultsModel& model = *TreeView1->Results();
    for (const QModelIndex& row : TreeView1->selectionModel()->selectedRows(0)) {
        if (ResultsModel::IsFile(row)) groups.insert(ResultsModel::GroupOf(row));
        else if (ResultsModel::IsGroup(row)) groups.insert(model.GroupNumber(row));
    }
    return {groups.begin(), groups.end()};
}

TMainForm::RulesOutcome TMainForm::PreviewRules(const std::vector<selection::Rule>& rules, bool selectedOnly) {
    RulesOutcome outcome;
    const ResultsModel& model = *TreeView1->Results();
    ReviewGroup view;
    const auto one = [&](int g) {
        view.Load(model, g);
        selection::ApplyRules(view.files, view.marks, rules);
        ++outcome.groups;
        for (std::size_t i = 0; i < view.marks.size(); ++i) {
            if (view.marks[i] != kChecked) continue;
            ++outcome.files;
            outcome.bytes += view.files[i].size;
        }
    };
    if (selectedOnly) {
        for (int g : SelectedGroups()) one(g);
    } else {
        for (int g = 0; g < model.GroupCount(); ++g) one(g);
    }
    return outcome;
}

int TMainForm::ApplyRuleList(const std::vector<selection::Rule>& rules, bool selectedOnly) {
    if (deleting_ || ScanRunning()) return 0;
    const std::vector<int> selected = selectedOnly ? SelectedGroups() : std::vector<int>();
    const int changed = ApplyToGroups([&rules](ReviewGroup& view) { selection::ApplyRules(view.files, view.marks, rules); },
                                      selectedOnly ? &selected : nullptr);
    FinishMarkAction(QStringLiteral("Choose Which Copy Stays"), changed);
    return changed;
}

void TMainForm::ChooseWhichCopyStays() {
    if (deleting_ || ScanRunning()) return;
    if (rulesDialog_ != nullptr) {
        rulesDialog_->raise();
        return;
    }
    std::vector<selection::Rule> start = selection::RulesFromText(savedRules_);
    if (start.empty()) {
        start = {{selection::Criterion::InReferenceFolder, {}},
                 {selection::Criterion::NotLikeCopy, {}},
                 {selection::Criterion::ShortestPath, {}},
                 {selection::Criterion::FirstInOrder, {}}};
    }
    const auto preview = [this](const std::vector<selection::Rule>& rules, bool selectedOnly) {
        const RulesOutcome o = PreviewRules(rules, selectedOnly);
        return QStringLiteral("Applying them checks %1 (%2) in %3.")
            .arg(Plural(o.files, "file", "files"), ToQ(WFileItem::FormatSize(o.bytes)), Plural(o.groups, "group", "groups"));
    };
    rulesDialog_ = new RulesDialog(this, start, !proposalRules_.empty(), !SelectedGroups().empty(), preview);
    rulesDialog_->setAttribute(Qt::WA_DeleteOnClose);
    connect(rulesDialog_, &QDialog::finished, this, [this](int result) {
        RulesDialog* dialog = rulesDialog_;
        rulesDialog_ = nullptr;
        if (result != QDialog::Accepted || dialog == nullptr) return;
        const std::vector<selection::Rule> rules = dialog->Rules();
        savedRules_ = selection::RulesToText(rules);
        rulesAsProposal_ = dialog->AsProposal();
        proposalRules_ = rulesAsProposal_ ? rules : std::vector<selection::Rule>();
        ApplyRuleList(rules, dialog->SelectedOnly());
        StoreReviewSettings();
    });
    rulesDialog_->open();
}

// ---- Filter ------------------------------------------------------------------

namespace {

// The filter of the filter box's text and limits (none when they are all empty).
ResultsModel::GroupFilter MakeFilter(const ResultsModel* model, std::string text, std::int64_t minSize, int minFiles) {
    if (text.empty() && minSize <= 0 && minFiles <= 0) return {};
    const bool glob = text.find_first_of("*?") != std::string::npos;
    if (!glob) std::transform(text.begin(), text.end(), text.begin(), Fold);
    return [model, text, glob, minSize, minFiles](int g) {
        const int count = model->FileCount(g);
        if (count < minFiles) return false;
        if (minSize > 0) {
            const WFileItem* first = count > 0 ? model->FileRecord(g, 0) : nullptr;
            if (first == nullptr || first->Size < minSize) return false;
        }
        if (text.empty()) return true;
        for (int f = 0; f < count; ++f) {
            const WFileItem* r = model->FileRecord(g, f);
            const std::string path =
                r != nullptr ? r->FilePath() : FromQ(model->FileIndex(g, f).data(Qt::ToolTipRole).toString());
            if (glob ? GlobMatch(text, path) : HoldsFolded(path, text)) return true;
        }
        return false;
    };
}

}  // namespace

void TMainForm::ApplyFilter() {
    if (filterTimer_ != nullptr) filterTimer_->stop();
    bool ok = false;
    TreeView1->SetFilter(MakeFilter(TreeView1->Results(), FromQ(txtFilter->text().trimmed()),
                                    std::max<std::int64_t>(0, ParseBytes(txtFilterMinSize->text())),
                                    std::max(0, txtFilterMinFiles->text().trimmed().toInt(&ok))));
    ShowFilterCount();
}

void TMainForm::StartFilter() {
    // A tree being filled is filtered as its groups come, and again at its end.
    if (filling_) {
        filterTimer_->start();
        return;
    }
    bool ok = false;
    TreeView1->SetFilterInSlices(MakeFilter(TreeView1->Results(), FromQ(txtFilter->text().trimmed()),
                                            std::max<std::int64_t>(0, ParseBytes(txtFilterMinSize->text())),
                                            std::max(0, txtFilterMinFiles->text().trimmed().toInt(&ok))),
                                 [this] { ShowFilterCount(); });
}

void TMainForm::ShowFilterCount() {
    if (lblFilterCount == nullptr) return;
    const ResultsModel& model = *TreeView1->Results();
    lblFilterCount->setText(QStringLiteral("%1 of %2 groups shown").arg(model.ShownGroupCount()).arg(model.GroupCount()));
}

int TMainForm::HiddenCheckedCount() const {
    // What the filter box says, also while it is being applied.
    TreeView1->FinishFilter();
    const ResultsModel& model = *TreeView1->Results();
    int hidden = 0;
    for (int g = 0; g < model.GroupCount(); ++g) {
        if (model.GroupShown(g)) continue;
        for (int f = 0; f < model.FileCount(g); ++f) hidden += model.FileState(g, f) == kChecked;
    }
    return hidden;
}

QString TMainForm::HiddenCheckedNote() const {
    const int hidden = HiddenCheckedCount();
    if (hidden == 0) return {};
    return QStringLiteral("\r\n(%1 of them hidden by the filter.)").arg(hidden);
}

// ---- Keyboard ------------------------------------------------------------------

void TMainForm::GoToGroup(int step) {
    const ResultsModel& model = *TreeView1->Results();
    const QModelIndex root = model.Root();
    if (model.ShownGroupCount() == 0 || !root.isValid() || step == 0) return;
    const QModelIndex current = TreeView1->currentIndex();
    int row = -1;
    if (ResultsModel::IsFile(current)) row = current.parent().row();
    else if (ResultsModel::IsGroup(current)) row = current.row();
    // The next (previous) row the filter shows; the last one when there is none further.
    const int rows = model.rowCount(root);
    const auto shown = [&](int r) { return !TreeView1->isRowHidden(r, root); };
    int target = -1;
    for (int r = row < 0 ? (step > 0 ? 0 : rows - 1) : row + step; r >= 0 && r < rows; r += step) {
        if (shown(r)) {
            target = r;
            break;
        }
    }
    for (int r = step > 0 ? rows - 1 : 0; target < 0 && r >= 0 && r < rows; r -= step) {
        if (shown(r)) target = r;
    }
    if (target < 0) return;
    const QModelIndex group = model.index(target, 0, root);
    const QModelIndex first = TreeView1->isExpanded(group) && model.rowCount(group) > 0 ? model.index(0, 0, group) : group;
    TreeView1->setCurrentIndex(first);
    TreeView1->scrollTo(first);
}

// ---- Settings --------------------------------------------------------------------

bool TMainForm::LoadReviewSetting(const std::string& key, const std::string& value) {
    // The proposal is made by the saved rules only when they were chosen as such
    // (the two keys may come in either order).
    if (key == "REVIEWRULES") {
        savedRules_ = value;
        if (rulesAsProposal_) proposalRules_ = selection::RulesFromText(savedRules_);
    } else if (key == "REVIEWPROPOSAL") {
        rulesAsProposal_ = value == "True";
        proposalRules_ = rulesAsProposal_ ? selection::RulesFromText(savedRules_) : std::vector<selection::Rule>();
    } else if (key == "REVIEWDETAILS") {
        chkDetails->setChecked(value != "False");
    } else if (key == "WINDOWPLACE") {
        // The frame's left and top, the client area's width and height of the
        // window when not maximised, and 1 when it was maximised; FitToScreen
        // keeps it on the screen.
        const QStringList f = ToQ(value).split(QLatin1Char(','));
        bool ok = f.size() == 4 || f.size() == 5;
        int n[5] = {};
        for (int i = 0; ok && i < static_cast<int>(f.size()); ++i) n[i] = f[i].trimmed().toInt(&ok);
        savedPlace_ = ok && n[2] > 0 && n[3] > 0 ? QRect(n[0], n[1], std::min(n[2], 100000), std::min(n[3], 100000)) : QRect();
        savedMaximized_ = savedPlace_.isValid() && n[4] == 1;
    } else if (key == "REVIEWCOLUMNS") {
        ApplyColumnsText(value);
        columnsChosen_ = true;
    } else {
        return false;
    }
    return true;
}

void TMainForm::StoreReviewSettings() {
    const std::string path = FromQ(SettingsPath());
    if (path.empty()) return;
    GStringList list;
    try {
        list.LoadFromFile(path, false);
    } catch (const std::exception&) {
        return;  // a settings file that cannot be read is not replaced
    }
    // The file is written only when a value changed: closing an untouched
    // window leaves the file as it was (or absent).
    GStringList wanted;
    SaveReviewSettings(wanted);
    bool same = true;
    for (const char* key : {"REVIEWRULES", "REVIEWPROPOSAL", "REVIEWCOLUMNS", "REVIEWDETAILS", "WINDOWPLACE"}) {
        const auto* had = list.FindNode(key);
        const auto* want = wanted.FindNode(key);
        same = same && (had == nullptr) == (want == nullptr) && (had == nullptr || had->Data == want->Data);
    }
    if (same) return;
    for (const char* key : {"REVIEWRULES", "REVIEWPROPOSAL", "REVIEWCOLUMNS", "REVIEWDETAILS", "WINDOWPLACE"}) {
        while (auto* node = list.FindNode(key)) list.UnlinkNode(node);
    }
    SaveReviewSettings(list);
    list.SaveToFile(path, false);
}

void TMainForm::SaveReviewSettings(GStringList& list) const {
    // Only what the user chose: a window never reviewed writes none of these keys.
    if (!savedRules_.empty()) list.AddKeyValue("REVIEWRULES", savedRules_);
    if (rulesAsProposal_) list.AddKeyValue("REVIEWPROPOSAL", "True");
    if (columnsChosen_) list.AddKeyValue("REVIEWCOLUMNS", ColumnsText());
    if (!chkDetails->isChecked()) list.AddKeyValue("REVIEWDETAILS", "False");
    // The frame's corner and the client area's size; of a maximised window
    // those it has when it is not (its frame as far from its client area).
    const bool maximized = isMaximized();
    const QRect normal = maximized && normalGeometry().isValid() ? normalGeometry() : geometry();
    const QRect place(normal.topLeft() + (pos() - geometry().topLeft()), normal.size());
    if (place != firstPlace_ || maximized) {
        list.AddKeyValue("WINDOWPLACE", std::to_string(place.x()) + ',' + std::to_string(place.y()) + ',' +
                                            std::to_string(place.width()) + ',' + std::to_string(place.height()) +
                                            (maximized ? ",1" : ""));
    }
}

std::string TMainForm::ColumnsText() const {
    // Per column in the order shown: its number, width, and 0 shown or 1 hidden.
    const QHeaderView* header = TreeView1->header();
    std::string text;
    for (int visual = 0; visual < header->count(); ++visual) {
        const int column = header->logicalIndex(visual);
        if (!text.empty()) text += ';';
        text += std::to_string(column) + ',' + std::to_string(header->sectionSize(column)) + ',' +
                (header->isSectionHidden(column) ? '1' : '0');
    }
    return text;
}

void TMainForm::ApplyColumnsText(const std::string& text) {
    QHeaderView* header = TreeView1->header();
    int visual = 0;
    for (const QString& part : ToQ(text).split(QLatin1Char(';'), Qt::SkipEmptyParts)) {
        const QStringList f = part.split(QLatin1Char(','));
        bool okColumn = false, okWidth = false;
        const int column = f.value(0).toInt(&okColumn);
        const int width = f.value(1).toInt(&okWidth);
        const bool hidden = f.value(2) == QLatin1String("1") && column != ResultsModel::kColName;
        // A hidden column is saved with no width: it keeps the one it has.
        if (f.size() != 3 || !okColumn || !okWidth || column < 0 || column >= header->count() || (width <= 0 && !hidden)) continue;
        if (width > 0) header->resizeSection(column, std::min(width, 4000));
        if (column != ResultsModel::kColName) header->setSectionHidden(column, hidden);
        // The name column stays first.
        if (column != ResultsModel::kColName && visual > 0 && visual < header->count()) header->moveSection(header->visualIndex(column), visual);
        ++visual;
    }
}
