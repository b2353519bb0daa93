/*
 * Builds a dialog in which a checkable list, read from the top down, stands for an ordered set of
 * selection rules. The constructor fills the widgets from the rules it is given and connects their
 * signals last. From then on a change to the list, the two texts or the scope runs UpdatePreview,
 * which hands Rules and SelectedOnly to the caller's callback and shows its answer. The rules live
 * in the widgets alone and are read afresh at each call.
 */
#include "app/RulesDialog.h"

#include <QCheckBox>
#include <algorithm>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

using selection::Criterion;
using selection::Rule;

namespace {

// Criteria absent from the start rules join the list in this order, so one missing here is offered
// just when the start rules name it.
constexpr Criterion kAll[] = {Criterion::InReferenceFolder, Criterion::PathContains, Criterion::PathLacks,
                              Criterion::Newest,            Criterion::Oldest,       Criterion::ShortestPath,
                              Criterion::LongestPath,       Criterion::NotLikeCopy,  Criterion::FirstInOrder};

QString NameOf(Criterion c) {
    const std::string_view name = selection::CriterionName(c);
    return QString::fromUtf8(name.data(), static_cast<qsizetype>(name.size()));
}

}  // namespace

RulesDialog::RulesDialog(QWidget* parent, const std::vector<Rule>& start, bool asProposal, bool haveSelection, Preview preview)
    : QDialog(parent), preview_(std::move(preview)) {
    setObjectName(QStringLiteral("RulesDialog"));
    setWindowTitle(QStringLiteral("Choose Which Copy Stays"));
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel(QStringLiteral("In each group the best file stays and the others are checked.\n"
                                                "The first criterion that tells the files apart decides; "
                                                "reference files always stay."),
                                 this));
    auto* listRow = new QHBoxLayout();
    listRules = new QListWidget(this);
    listRules->setObjectName(QStringLiteral("listRules"));
    listRules->setToolTip(QStringLiteral("Checked criteria apply from the top down."));
    listRules->setDragDropMode(QAbstractItemView::InternalMove);
    // The start rules come first, then the rest of kAll: a start of Newest, PathLacks lists
    // Newest, PathLacks, InReferenceFolder, PathContains, Oldest and so on.
    std::vector<Criterion> order;
    for (const Rule& r : start) order.push_back(r.criterion);
    for (Criterion c : kAll) {
        if (std::find(order.begin(), order.end(), c) == order.end()) order.push_back(c);
    }
    for (Criterion c : order) {
        auto* item = new QListWidgetItem(NameOf(c), listRules);
        // Rules reads the criterion back from here, so a row keeps its meaning wherever it is
        // moved.
        item->setData(Qt::UserRole, static_cast<int>(c));
        item->setFlags(item->flags() | Qt::ItemIsUserCheckable | Qt::ItemIsDragEnabled);
        const bool on = std::any_of(start.begin(), start.end(), [c](const Rule& r) { return r.criterion == c; });
        item->setCheckState(on ? Qt::Checked : Qt::Unchecked);
    }
    listRules->setCurrentRow(0);
    listRow->addWidget(listRules, 1);
    auto* moveColumn = new QVBoxLayout();
    btnUp = new QPushButton(QStringLiteral("Move Up"), this);
    btnUp->setObjectName(QStringLiteral("btnUp"));
    btnDown = new QPushButton(QStringLiteral("Move Down"), this);
    btnDown->setObjectName(QStringLiteral("btnDown"));
    moveColumn->addWidget(btnUp);
    moveColumn->addWidget(btnDown);
    moveColumn->addStretch();
    listRow->addLayout(moveColumn);
    layout->addLayout(listRow);

    auto* texts = new QFormLayout();
    txtContains = new QLineEdit(this);
    txtContains->setObjectName(QStringLiteral("txtContains"));
    txtLacks = new QLineEdit(this);
    txtLacks->setObjectName(QStringLiteral("txtLacks"));
    for (const Rule& r : start) {
        if (r.criterion == Criterion::PathContains) txtContains->setText(QString::fromStdString(r.text));
        if (r.criterion == Criterion::PathLacks) txtLacks->setText(QString::fromStdString(r.text));
    }
    texts->addRow(NameOf(Criterion::PathContains) + QStringLiteral(":"), txtContains);
    texts->addRow(NameOf(Criterion::PathLacks) + QStringLiteral(":"), txtLacks);
    layout->addLayout(texts);

    optAllGroups = new QRadioButton(QStringLiteral("Every group"), this);
    optAllGroups->setObjectName(QStringLiteral("optAllGroups"));
    optSelectedGroups = new QRadioButton(QStringLiteral("The selected groups"), this);
    optSelectedGroups->setObjectName(QStringLiteral("optSelectedGroups"));
    optSelectedGroups->setEnabled(haveSelection);
    optAllGroups->setChecked(true);
    auto* scope = new QHBoxLayout();
    scope->addWidget(optAllGroups);
    scope->addWidget(optSelectedGroups);
    scope->addStretch();
    layout->addLayout(scope);
    chkAsProposal = new QCheckBox(QStringLiteral("Make these rules the proposal after every scan"), this);
    chkAsProposal->setObjectName(QStringLiteral("chkAsProposal"));
    chkAsProposal->setChecked(asProposal);
    layout->addWidget(chkAsProposal);
    lblPreview = new QLabel(this);
    lblPreview->setObjectName(QStringLiteral("lblPreview"));
    layout->addWidget(lblPreview);
    buttons = new QDialogButtonBox(QDialogButtonBox::Apply | QDialogButtonBox::Cancel, this);
    layout->addWidget(buttons);

    // Connections wait until the widgets are filled: setCheckState above would otherwise run
    // UpdatePreview before lblPreview is created.
    connect(btnUp, &QPushButton::clicked, this, [this] { MoveCurrent(-1); });
    connect(btnDown, &QPushButton::clicked, this, [this] { MoveCurrent(1); });
    connect(listRules, &QListWidget::itemChanged, this, &RulesDialog::UpdatePreview);
    connect(listRules->model(), &QAbstractItemModel::rowsMoved, this, &RulesDialog::UpdatePreview);
    connect(txtContains, &QLineEdit::textChanged, this, &RulesDialog::UpdatePreview);
    connect(txtLacks, &QLineEdit::textChanged, this, &RulesDialog::UpdatePreview);
    // The two buttons exclude each other, so either choice toggles this one and a single
    // connection is enough.
    connect(optSelectedGroups, &QRadioButton::toggled, this, &RulesDialog::UpdatePreview);
    // Apply has the apply role, for which the button box emits no accepted signal, so its click is
    // connected directly.
    connect(buttons->button(QDialogButtonBox::Apply), &QPushButton::clicked, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    UpdatePreview();
}

// Walks down the rows, so the result is in order of priority. A checked text criterion is returned
// even when its field is empty; text typed for an unchecked one is left out.
std::vector<Rule> RulesDialog::Rules() const {
    std::vector<Rule> rules;
    for (int row = 0; row < listRules->count(); ++row) {
        const QListWidgetItem* item = listRules->item(row);
        if (item->checkState() != Qt::Checked) continue;
        Rule rule{static_cast<Criterion>(item->data(Qt::UserRole).toInt()), {}};
        if (rule.criterion == Criterion::PathContains) rule.text = txtContains->text().toStdString();
        if (rule.criterion == Criterion::PathLacks) rule.text = txtLacks->text().toStdString();
        rules.push_back(std::move(rule));
    }
    return rules;
}

bool RulesDialog::SelectedOnly() const { return optSelectedGroups->isChecked(); }
bool RulesDialog::AsProposal() const { return chkAsProposal->isChecked(); }

void RulesDialog::MoveCurrent(int step) {
    const int row = listRules->currentRow();
    const int to = row + step;
    // Without a current row, row is -1 and a step of 1 would give a valid 0, so row is tested too.
    // With 9 rows, a step down from row 8 gives 9 and changes nothing.
    if (row < 0 || to < 0 || to >= listRules->count()) return;
    // takeItem hands the item over and insertItem gives it back to the list. Going from row 2 to
    // 3, the former row 3 slides to 2 and the item lands below it.
    QListWidgetItem* item = listRules->takeItem(row);
    listRules->insertItem(to, item);
    listRules->setCurrentRow(to);
    // Taking and inserting emits neither rowsMoved nor itemChanged, so the preview is refreshed
    // here.
    UpdatePreview();
}

// Runs the callback at once, also for each typed character, so a slow one holds up typing. Without
// a callback the label stays empty.
void RulesDialog::UpdatePreview() {
    if (preview_) lblPreview->setText(preview_(Rules(), SelectedOnly()));
}
