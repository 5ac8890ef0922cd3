#pragma once

#include "shared/model/action_log.h"

#include <QDialog>
#include <QFutureWatcher>
#include <filesystem>
#include <memory>

class QGroupBox;
class QLabel;
class QListWidget;
class QPlainTextEdit;
class QTabWidget;

namespace glx {
class TComputer;
class TManagerEngine;
} // namespace glx

namespace glx::ui {

// "PC Properties": one PC's properties and suspend capability, the power actions stored for it
// and the history of the console's conversations with it since the console started.
class PcHistoryWindow : public QDialog {
    Q_OBJECT
public:
    PcHistoryWindow(TManagerEngine* engine, std::filesystem::path screens_file,
                    QWidget* parent = nullptr);
    ~PcHistoryWindow() override;

    // Fills the three pages; the power actions are read from the store off the UI thread.
    void SetComputer(TComputer* pc);
    // The single-PC form: the properties page is hidden and the power actions come first.
    void SetSinglePcForm(bool single);

    QTabWidget* Pages() const { return pages_; }
    QListWidget* PowerActions() const { return actions_; }
    QListWidget* SessionHistory() const { return history_; }
    QGroupBox* ErrorBox() const { return error_box_; }
    // Waits (bounded) for the power actions to be read; for tests.
    bool WaitForActions(int timeout_ms);

protected:
    void done(int result) override;

private:
    void ShowActions();

    TManagerEngine* engine_;
    TComputer* pc_ = nullptr;
    std::filesystem::path screens_file_;
    QTabWidget* pages_ = nullptr;
    QWidget* properties_ = nullptr;
    QWidget* events_page_ = nullptr;
    QLabel* name_ = nullptr;
    QLabel* ip_ = nullptr;
    QLabel* mac_ = nullptr;
    QLabel* last_checked_ = nullptr;
    QLabel* scheme_ = nullptr;
    QLabel* scheme_description_ = nullptr;
    QGroupBox* error_box_ = nullptr;
    QPlainTextEdit* error_text_ = nullptr;
    QListWidget* actions_ = nullptr;
    QListWidget* history_ = nullptr;
    QFutureWatcher<std::shared_ptr<TActionLogReader>> reading_;
};

} // namespace glx::ui
