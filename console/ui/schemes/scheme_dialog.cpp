/*
 * Edits one power scheme: two line edits for its name and description sit above a SchemeFrame,
 * which edits the rest of the scheme. SetScheme gives the same scheme pointer to the dialog and to
 * the frame, so the pages change the scheme as the user works, while the two texts reach it only
 * through GetScheme. accept runs three checks in order: the texts, then the frame's standby and
 * hibernate times, then the caller's optional CheckUnique. The first problem found is shown and
 * the dialog stays open; reject closes only after the user confirms.
 */
#include "console/ui/schemes/scheme_dialog.h"

#include "console/ui/schemes/scheme_frame.h"
#include "shared/model/power_scheme.h"

#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QVBoxLayout>

namespace glx::ui::schemes {

SchemeDialog::SchemeDialog(QWidget* parent) : QDialog(parent) {
    setWindowTitle(tr("Edit Power Settings"));
    auto* layout = new QVBoxLayout(this);
    auto* form = new QFormLayout;
    name_ = new QLineEdit(this);
    name_->setObjectName(QStringLiteral("name"));
    name_->setMaxLength(50);
    description_ = new QLineEdit(this);
    description_->setObjectName(QStringLiteral("description"));
    description_->setMaxLength(255);
    form->addRow(tr("Name:"), name_);
    form->addRow(tr("Description:"), description_);
    layout->addLayout(form);
    frame_ = new SchemeFrame(this);
    layout->addWidget(frame_, 1);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    buttons->button(QDialogButtonBox::Ok)->setDefault(true);
    connect(buttons, &QDialogButtonBox::accepted, this, &SchemeDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &SchemeDialog::reject);
    layout->addWidget(buttons);
    resize(640, 560);
}

// The scheme is dereferenced at once, so it must not be null; the frame edits the same object from
// here on.
void SchemeDialog::SetScheme(TPowerScheme* scheme) {
    scheme_ = scheme;
    name_->setText(QString::fromStdString(scheme->Name()));
    description_->setText(QString::fromStdString(scheme->Description()));
    frame_->SetScheme(scheme);
}

// Both texts are trimmed before they are stored. With no scheme loaded, nothing is written and
// null is returned.
TPowerScheme* SchemeDialog::GetScheme() {
    if (scheme_) {
        scheme_->SetName(name_->text().trimmed().toStdString());
        scheme_->SetDescription(description_->text().trimmed().toStdString());
    }
    return scheme_;
}

void SchemeDialog::accept() {
    const QString name = name_->text().trimmed();
    const QString description = description_->text().trimmed();
    QString problem = Rules::CheckNameAndDescription(name, description);
    if (problem.isEmpty()) {
        problem = frame_->CheckTimes();
    }
    // CheckUnique is optional. An empty std::function is skipped, so names are checked against
    // other schemes only when the caller has set it.
    if (problem.isEmpty() && CheckUnique) {
        problem = CheckUnique(name, description);
    }
    if (!problem.isEmpty()) {
        QMessageBox::information(this, tr("Information"), problem);
        return;
    }
    // The extra confirmation appears only for a scheme with no tasks; any answer but Yes keeps the
    // dialog open with its contents intact.
    if (scheme_ && scheme_->Tasks().Count() == 0 &&
        QMessageBox::question(this, tr("Confirm"),
                              tr("You have not set up any Greenlatch Power Tasks!\nAre you sure "
                                 "you wish to finish without any?"),
                              QMessageBox::Yes | QMessageBox::No) != QMessageBox::Yes) {
        return;
    }
    // The trimmed texts are written before the dialog closes, so the caller finds them already in
    // the scheme.
    GetScheme();
    QDialog::accept();
}

// Cancel, Escape and the close box all come here. No is the default button, so pressing Enter
// keeps the dialog open.
void SchemeDialog::reject() {
    const auto answer = QMessageBox::question(
        this, tr("Confirm"),
        tr("You will lose any/all changes you may have made to\nthis power scheme if you do not "
           "use the OK button.\n\nAre you sure you wish to discard changes?"),
        QMessageBox::Yes | QMessageBox::No, QMessageBox::No);
    if (answer == QMessageBox::Yes) {
        QDialog::reject();
    }
}

} // namespace glx::ui::schemes
