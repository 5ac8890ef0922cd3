#pragma once

#include <QDialog>
#include <cstdint>
#include <memory>
#include <set>

class QPushButton;
class QTreeWidget;

namespace glx {
class TManagerEngine;
class TPowerScheme;
class TPowerSchemesDB;
} // namespace glx

namespace glx::ui::schemes {

// "Edit Power Schemes": every scheme of the store, with New, Edit, Copy, Rename and Delete. The
// window works on its own copy of the store's schemes: nothing reaches the store, the console's
// list or the PCs until Save, and Cancel leaves them as they were. Save deletes, writes, reloads
// the console's list and marks every PC that uses a changed scheme for an update.
class SchemesEditor : public QDialog {
    Q_OBJECT
public:
    explicit SchemesEditor(TManagerEngine& engine, QWidget* parent = nullptr);
    ~SchemesEditor() override;

    // Reads the schemes from the store and fills the list; false (with the reason shown) when the
    // store cannot be read.
    bool Load();
    void NewScheme();
    void EditScheme();
    void CopyScheme();
    void RenameScheme();
    void DeleteSchemes();
    // Writes everything; false (and the window stays) when the store refused.
    bool Save();

    bool WasDeleted(std::int32_t id) const { return deleted_.count(id) != 0; }
    bool WasEdited(std::int32_t id) const { return edited_.count(id) != 0; }
    // The PCs marked for an update by the last Save.
    int MarkedPcs() const { return marked_; }
    QTreeWidget* Tree() const { return tree_; }
    QPushButton* Button(const char* name) const;
    TPowerSchemesDB& Schemes() { return *list_; }

    void accept() override;
    void reject() override;

private:
    void Fill(const TPowerScheme* select = nullptr);
    TPowerScheme* Current() const;
    void UpdateButtons();
    void Inform(const QString& text);
    bool Exists(const QString& name, const QString& description, const TPowerScheme* except) const;
    void Touch(const TPowerScheme& scheme);

    TManagerEngine& engine_;
    std::unique_ptr<TPowerSchemesDB> list_;
    std::set<std::int32_t> deleted_;
    std::set<std::int32_t> edited_;
    std::set<const TPowerScheme*> hidden_; // deleted, until Save
    int marked_ = 0;
    QTreeWidget* tree_ = nullptr;
};

// Opens the editor over the console; true when it saved.
bool RunSchemesEditor(TManagerEngine& engine, QWidget* parent);

} // namespace glx::ui::schemes
