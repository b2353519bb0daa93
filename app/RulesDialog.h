// "Choose Which Copy Stays": an ordered list of criteria the user arranges and
// switches on, the groups they apply to, and whether they become the proposal
// made after every scan.  Shows what applying them would check before it is done.
#pragma once

#include <QDialog>
#include <QString>
#include <functional>
#include <vector>

#include "core/Selection.h"

class QCheckBox;
class QDialogButtonBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;
class QRadioButton;

class RulesDialog : public QDialog {
public:
    // What applying rules would do, worded for the dialog.
    using Preview = std::function<QString(const std::vector<selection::Rule>& rules, bool selectedOnly)>;
    // start: the rules switched on, in their order (the other criteria follow, off).
    RulesDialog(QWidget* parent, const std::vector<selection::Rule>& start, bool asProposal, bool haveSelection,
                Preview preview);

    std::vector<selection::Rule> Rules() const;
    bool SelectedOnly() const;
    bool AsProposal() const;
    // Moves the current criterion up (-1) or down (1).
    void MoveCurrent(int step);
    void UpdatePreview();

    QListWidget* listRules;
    QLineEdit* txtContains;
    QLineEdit* txtLacks;
    QPushButton* btnUp;
    QPushButton* btnDown;
    QRadioButton* optAllGroups;
    QRadioButton* optSelectedGroups;
    QCheckBox* chkAsProposal;
    QLabel* lblPreview;
    QDialogButtonBox* buttons;

private:
    Preview preview_;
};
