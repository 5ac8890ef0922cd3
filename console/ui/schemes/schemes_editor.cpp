/*
 * A modal editor over its own copy of the stored schemes, separate from the engine's shared list.
 * Load fills that copy. The New, Edit, Copy, Rename and Delete commands change it in memory only:
 * deletions of stored schemes are deferred through deleted_ and hidden_, and stored schemes that
 * were changed are collected in edited_. Save writes everything in one pass, reloads the engine's
 * schemes under its lock and flags the PCs of edited schemes for an update; Cancel discards the
 * copy after asking. Every command ends in Fill, which rebuilds the tree from the copy.
 */
#include "console/ui/schemes/schemes_editor.h"

#include "console/engine/manager_engine.h"
#include "console/ui/schemes/scheme_dialog.h"
#include "console/ui/schemes/scheme_rules.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QInputDialog>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <algorithm>
#include <mutex>
#include <shared_mutex>

namespace glx::ui::schemes {

namespace {

// Each row carries a raw pointer to its scheme in the editor's list. The pointer stays valid only
// while that scheme is in the list, which is why every removal is followed by Fill.
constexpr int kSchemeRole = Qt::UserRole + 1;

QString Q(const std::string& text) {
    return QString::fromStdString(text);
}

// Keeps the wait cursor up for a store operation.
struct WaitCursor {
    // The destructor restores the cursor even when the store call throws, as in Save.
    WaitCursor() { QApplication::setOverrideCursor(Qt::WaitCursor); }
    ~WaitCursor() { QApplication::restoreOverrideCursor(); }
};

} // namespace

// The list is built from the engine's connection settings and data folder, but it holds nothing
// until Load.
SchemesEditor::SchemesEditor(TManagerEngine& engine, QWidget* parent)
    : QDialog(parent), engine_(engine),
      list_(std::make_unique<TPowerSchemesDB>(
          engine.ConnectionParams(), QString::fromStdString(engine.DataFolder().string()))) {
    setWindowTitle(tr("Edit Power Schemes"));
    setObjectName(QStringLiteral("schemesEditor"));
    auto* layout = new QVBoxLayout(this);
    auto* title = new QLabel(tr("These are the power settings you can apply to your PCs."), this);
    QFont bold = title->font();
    bold.setBold(true);
    title->setFont(bold);
    layout->addWidget(title);
    layout->addWidget(
        new QLabel(tr("Create additional power schemes or edit existing ones."), this));

    auto* group = new QGroupBox(tr("Power Schemes"), this);
    auto* row = new QHBoxLayout(group);
    tree_ = new QTreeWidget(group);
    tree_->setObjectName(QStringLiteral("schemes"));
    tree_->setColumnCount(2);
    tree_->setHeaderLabels({tr("Name"), tr("Description")});
    tree_->setRootIsDecorated(false);
    tree_->setSelectionMode(QAbstractItemView::ExtendedSelection);
    tree_->header()->resizeSection(0, 200);
    row->addWidget(tree_, 1);
    auto* buttons = new QVBoxLayout;
    struct ButtonDef {
        const char* name;
        QString text;
        QString hint;
        void (SchemesEditor::*slot)();
    };
    const ButtonDef defs[] = {
        {"new", tr("&New"), tr("Add a new power scheme"), &SchemesEditor::NewScheme},
        {"edit", tr("&Edit"), tr("Make changes to this power scheme"), &SchemesEditor::EditScheme},
        {"copy", tr("&Copy"), tr("Make a new power scheme from this one"),
         &SchemesEditor::CopyScheme},
        {"rename", tr("&Rename"), tr("Give this power scheme another name"),
         &SchemesEditor::RenameScheme},
        {"delete", tr("&Delete"), tr("Delete this power scheme"), &SchemesEditor::DeleteSchemes},
    };
    for (const ButtonDef& def : defs) {
        auto* b = new QPushButton(def.text, group);
        // Button() finds these buttons by this object name, so UpdateButtons depends on it.
        b->setObjectName(QLatin1String(def.name));
        b->setToolTip(def.hint);
        b->setAutoDefault(false);
        connect(b, &QPushButton::clicked, this, def.slot);
        buttons->addWidget(b);
    }
    buttons->addStretch(1);
    row->addLayout(buttons);
    layout->addWidget(group, 1);

    auto* box = new QDialogButtonBox(this);
    QPushButton* save = box->addButton(tr("Save"), QDialogButtonBox::AcceptRole);
    save->setObjectName(QStringLiteral("save"));
    save->setDefault(true);
    box->addButton(QDialogButtonBox::Cancel)->setObjectName(QStringLiteral("cancel"));
    connect(box, &QDialogButtonBox::accepted, this, &SchemesEditor::accept);
    connect(box, &QDialogButtonBox::rejected, this, &SchemesEditor::reject);
    layout->addWidget(box);
    connect(tree_, &QTreeWidget::itemSelectionChanged, this, &SchemesEditor::UpdateButtons);
    connect(tree_, &QTreeWidget::itemDoubleClicked, this, &SchemesEditor::EditScheme);
    resize(620, 420);
    tree_->setFocus();
    // Called once here so that Edit, Copy, Rename and Delete start disabled before anything is
    // selected.
    UpdateButtons();
}

SchemesEditor::~SchemesEditor() = default;

QPushButton* SchemesEditor::Button(const char* name) const {
    return findChild<QPushButton*>(QLatin1String(name));
}

bool SchemesEditor::Load() {
    bool loaded = false;
    {
        WaitCursor wait;
        // The wait cursor covers only the store read, so it is gone before any message box
        // appears.
        loaded = list_->LoadAll();
    }
    // Pending deletions, edits and hidden rows refer to the previous contents and are dropped.
    // Fill runs even on failure, so the tree matches whatever the list now holds.
    deleted_.clear();
    edited_.clear();
    hidden_.clear();
    Fill();
    if (!loaded) {
        QMessageBox::warning(this, tr("Error"), list_->LastError());
    }
    return loaded;
}

// Rows are rebuilt from scratch; `select`, when given and shown, becomes the current row.
void SchemesEditor::Fill(const TPowerScheme* select) {
    tree_->clear();
    std::vector<TPowerScheme*> rows;
    for (std::size_t i = 0; i < list_->Count(); ++i) {
        // Schemes marked for deletion stay in the list until Save, but they are not shown.
        if (hidden_.count(list_->Items(i)) == 0) {
            rows.push_back(list_->Items(i));
        }
    }
    // Rows are sorted by name, then by description, both case-insensitive; the stable sort keeps
    // list order for rows equal in both.
    std::stable_sort(rows.begin(), rows.end(), [](const TPowerScheme* a, const TPowerScheme* b) {
        const int by_name = Q(a->Name()).compare(Q(b->Name()), Qt::CaseInsensitive);
        if (by_name != 0) {
            return by_name < 0;
        }
        return Q(a->Description()).compare(Q(b->Description()), Qt::CaseInsensitive) < 0;
    });
    for (TPowerScheme* scheme : rows) {
        auto* item = new QTreeWidgetItem(tree_, {Q(scheme->Name()), Q(scheme->Description())});
        item->setIcon(0, QIcon(QStringLiteral(":/icons/scheme.svg")));
        item->setData(0, kSchemeRole, QVariant::fromValue(static_cast<void*>(scheme)));
        if (scheme == select) {
            tree_->setCurrentItem(item);
            tree_->scrollToItem(item);
        }
    }
    UpdateButtons();
}

TPowerScheme* SchemesEditor::Current() const {
    const QList<QTreeWidgetItem*> selected = tree_->selectedItems();
    // Edit, Copy and Rename act only on a single selection; no selection or several rows give
    // null.
    if (selected.size() != 1) {
        return nullptr;
    }
    return static_cast<TPowerScheme*>(selected.front()->data(0, kSchemeRole).value<void*>());
}

void SchemesEditor::UpdateButtons() {
    const Rules::ListButtons state =
        Rules::ButtonsFor(static_cast<int>(tree_->selectedItems().size()));
    Button("edit")->setEnabled(state.edit);
    Button("copy")->setEnabled(state.copy);
    Button("rename")->setEnabled(state.rename);
    Button("delete")->setEnabled(state.remove);
}

void SchemesEditor::Inform(const QString& text) {
    QMessageBox::information(this, tr("Information"), text);
}

// A clash needs both name and description to match, case-sensitively. `except` lets a scheme be
// compared with everything but itself, and hidden schemes no longer count.
bool SchemesEditor::Exists(const QString& name, const QString& description,
                           const TPowerScheme* except) const {
    for (std::size_t i = 0; i < list_->Count(); ++i) {
        const TPowerScheme* s = list_->Items(i);
        if (s != except && hidden_.count(s) == 0 && Q(s->Name()) == name &&
            Q(s->Description()) == description) {
            return true;
        }
    }
    return false;
}

// Only stored schemes (ID other than -1) are recorded for the update pass in Save.
void SchemesEditor::Touch(const TPowerScheme& scheme) {
    if (scheme.ID() != -1) {
        edited_.insert(scheme.ID());
    }
}

// The new scheme lives only in `fresh` until the dialog is accepted; on cancel it is destroyed and
// the list is left untouched.
void SchemesEditor::NewScheme() {
    std::unique_ptr<TPowerScheme> fresh = list_->NewScheme();
    fresh->SetShowVisibleWarnings("0");
    SchemeDialog dialog(this);
    dialog.SetScheme(fresh.get());
    dialog.CheckUnique = [this](const QString& name, const QString& description) {
        return Exists(name, description, nullptr)
                   ? tr("A Power Scheme with that name already exists")
                   : QString();
    };
    if (dialog.exec() != QDialog::Accepted) {
        return;
    }
    // Marked modified so that SaveAll writes it. Ownership passes to the list, which returns the
    // pointer used to select the new row.
    fresh->SetModified(true);
    TPowerScheme* added = list_->Add(std::move(fresh));
    Fill(added);
}

void SchemesEditor::EditScheme() {
    TPowerScheme* scheme = Current();
    if (!scheme) {
        return;
    }
    // The dialog edits a copy, so cancelling leaves the listed scheme as it was.
    std::unique_ptr<TPowerScheme> work = list_->NewScheme();
    work->Assign(*scheme);
    SchemeDialog dialog(this);
    dialog.SetScheme(work.get());
    dialog.CheckUnique = [this, scheme](const QString& name, const QString& description) {
        // The clash test runs only when the name or description changed, so saving a scheme under
        // its own name is never refused.
        const bool renamed = name != Q(scheme->Name()) || description != Q(scheme->Description());
        return renamed && Exists(name, description, scheme)
                   ? tr("A scheme with that name already exists")
                   : QString();
    };
    if (dialog.exec() != QDialog::Accepted) {
        return;
    }
    // The scheme's index is saved before Assign and put back after it, so taking over the work
    // copy does not change the index.
    const std::int32_t index = scheme->Index();
    scheme->Assign(*work);
    scheme->SetIndex(index);
    Touch(*scheme);
    Fill(scheme);
}

void SchemesEditor::CopyScheme() {
    const TPowerScheme* source = Current();
    if (!source) {
        return;
    }
    std::unique_ptr<TPowerScheme> copy = list_->NewScheme();
    copy->Assign(*source);
    // ID -1 and revision 0 make the copy a new scheme to the store, and they keep Touch from
    // recording it.
    copy->SetID(-1);
    copy->SetRevision(0);
    const QString description = Q(source->Description());
    // Names are held to 50 characters, the same limit RenameScheme enforces.
    const QString base = (tr("Copy of %1").arg(Q(source->Name()))).left(50);
    QString name = base;
    // The loop runs until the name is both unique and valid. If "Copy of Lab" already exists with
    // the same description, it tries "Copy of Lab 2", then "Copy of Lab 3".
    for (int n = 2; Exists(name, description, nullptr) || !Rules::ValidNameText(name); ++n) {
        const QString suffix = QStringLiteral(" %1").arg(n);
        // The base is cut so that base plus suffix still fits in 50 characters.
        name = base.left(50 - suffix.size()) + suffix;
        if (!Rules::ValidNameText(name)) {
            // A base with characters ValidNameText refuses falls back to "Copy 2", "Copy 3" and so
            // on, which the loop then checks for uniqueness.
            name = QStringLiteral("Copy %1").arg(n);
        }
    }
    copy->SetName(name.toStdString());
    // The copy's tasks are new rows of the new scheme.
    copy->Tasks().DeletedIDs.clear();
    // With DeletedIDs cleared and every task given scheme ID -1 and task ID -1, the copy's tasks
    // are written as new rows and the source's rows are left alone.
    copy->Tasks().SetSchemeIDForAll(-1);
    for (std::size_t i = 0; i < copy->Tasks().Count(); ++i) {
        copy->Tasks().Items(i)->SetTaskID(-1);
        copy->Tasks().Items(i)->SetModified(true);
    }
    copy->SetModified(true);
    Fill(list_->Add(std::move(copy)));
}

void SchemesEditor::RenameScheme() {
    TPowerScheme* scheme = Current();
    if (!scheme) {
        return;
    }
    QInputDialog input(this);
    input.setWindowTitle(tr("Rename Power Scheme"));
    input.setLabelText(tr("New name for the power scheme \"%1\":").arg(Q(scheme->Name())));
    input.setTextValue(Q(scheme->Name()));
    if (input.exec() != QDialog::Accepted) {
        return;
    }
    // The new name is trimmed, and an unchanged name closes quietly without any check.
    const QString name = input.textValue().trimmed();
    const QString description = Q(scheme->Description());
    if (name == Q(scheme->Name())) {
        return;
    }
    // The 50-character limit is tested first. The name rules run only on names within it, and
    // uniqueness only after both pass.
    QString problem = name.size() > 50 ? tr("A scheme name has at most 50 characters")
                                       : Rules::CheckNameAndDescription(name, description);
    if (problem.isEmpty() && Exists(name, description, scheme)) {
        problem = tr("A scheme with that name already exists");
    }
    if (!problem.isEmpty()) {
        Inform(problem);
        return;
    }
    scheme->SetName(name.toStdString());
    Touch(*scheme);
    Fill(scheme);
}

void SchemesEditor::DeleteSchemes() {
    std::vector<TPowerScheme*> chosen;
    for (QTreeWidgetItem* item : tree_->selectedItems()) {
        chosen.push_back(static_cast<TPowerScheme*>(item->data(0, kSchemeRole).value<void*>()));
    }
    if (chosen.empty()) {
        return;
    }
    // A scheme that PCs still use would leave them pointing at nothing.
    for (const TPowerScheme* scheme : chosen) {
        // One refused scheme stops the whole delete before the user is asked, so nothing in the
        // selection is removed.
        const QString refusal = Rules::DeleteRefusal(engine_, scheme->ID(), Q(scheme->Name()));
        if (!refusal.isEmpty()) {
            Inform(refusal);
            return;
        }
    }
    if (QMessageBox::question(this, tr("Confirm"),
                              tr("Are you sure you wish to delete this PowerScheme?"),
                              QMessageBox::Yes | QMessageBox::No) != QMessageBox::Yes) {
        return;
    }
    for (TPowerScheme* scheme : chosen) {
        // A scheme never stored leaves the list at once. A stored one is only hidden and queued in
        // deleted_, and it leaves edited_ so that Save does not flag PCs for a scheme it deletes.
        if (scheme->ID() == -1) {
            list_->RemoveByNameAndDescription(scheme->Name(), scheme->Description());
        } else {
            deleted_.insert(scheme->ID());
            edited_.erase(scheme->ID());
            hidden_.insert(scheme);
        }
    }
    Fill();
}

bool SchemesEditor::Save() {
    // PCs may have been given a deleted scheme since it was deleted here.
    for (const std::int32_t id : deleted_) {
        const TPowerScheme* scheme = nullptr;
        for (std::size_t i = 0; i < list_->Count() && !scheme; ++i) {
            // The deleted scheme is still in the list, only hidden, so its name can be found;
            // failing that, the message shows the ID.
            scheme = list_->Items(i)->ID() == id ? list_->Items(i) : nullptr;
        }
        const QString refusal =
            Rules::DeleteRefusal(engine_, id, scheme ? Q(scheme->Name()) : QString::number(id));
        if (!refusal.isEmpty()) {
            Inform(refusal);
            return false;
        }
    }
    // The writes are a handful of short statements on the console's own store; they run here,
    // under the wait cursor, like the rest of the window's store writes.
    QStringList failures;
    // Any exception from the writes or the reload lands in the catch below, and the wait cursor is
    // restored as the try block unwinds.
    try {
        WaitCursor wait;
        for (const std::int32_t id : deleted_) {
            list_->DeleteScheme(id);
            // The scheme is taken out of hidden_ before RemoveByID removes it from the list, so
            // hidden_ keeps no pointer to a removed scheme.
            for (std::size_t i = 0; i < list_->Count(); ++i) {
                if (list_->Items(i)->ID() == id) {
                    hidden_.erase(list_->Items(i));
                }
            }
            list_->RemoveByID(id);
        }
        deleted_.clear();
        list_->SaveAll();
        {
            // The engine's shared list is reloaded under an exclusive lock, so no other holder of
            // SchemesLock sees it while it is reloaded.
            std::unique_lock lock(engine_.SchemesLock());
            engine_.Schemes().LoadAll();
        }
        // Only schemes recorded by Touch are in edited_; marked_ receives how many of their PCs
        // were written.
        failures = Rules::MarkPcsForUpdate(engine_, edited_, &marked_);
    } catch (const std::exception& error) {
        QMessageBox::warning(this, tr("Error"),
                             tr("The power schemes could not be saved:") + QStringLiteral("\n") +
                                 QString::fromStdString(error.what()));
        // After a failure the tree is rebuilt from what the list now holds, and the dialog stays
        // open.
        Fill();
        return false;
    }
    // Failed PC writes are reported, but the schemes themselves are saved, so Save still succeeds
    // and the dialog closes.
    if (!failures.isEmpty()) {
        QMessageBox::warning(this, tr("Error"),
                             tr("The schemes were saved, but these PCs could not be marked for "
                                "an update:") +
                                 QStringLiteral("\n") + failures.join(QStringLiteral("\n")));
    }
    return true;
}

void SchemesEditor::accept() {
    // The dialog closes only when Save succeeds; a refusal or an error keeps the edits on screen.
    if (Save()) {
        QDialog::accept();
    }
}

void SchemesEditor::reject() {
    // Cancel, Escape and closing the window all come here. No is the default answer, and only Yes
    // discards the changes.
    const auto answer = QMessageBox::question(
        this, tr("Confirm"),
        tr("You will lose any/all changes you may have made to\npower schemes if you do not use "
           "the Save button.\n\nAre you sure you wish to discard changes?"),
        QMessageBox::Yes | QMessageBox::No, QMessageBox::No);
    if (answer == QMessageBox::Yes) {
        QDialog::reject();
    }
}

bool RunSchemesEditor(TManagerEngine& engine, QWidget* parent) {
    SchemesEditor editor(engine, parent);
    // Load's result is not checked: after a failed load the error is shown and the editor still
    // opens. Returns true only when the user saved.
    editor.Load();
    return editor.exec() == QDialog::Accepted;
}

} // namespace glx::ui::schemes
