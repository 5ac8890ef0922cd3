#pragma once

#include "console/engine/console_settings.h"
#include "console/ui/wizard/wizard_options.h"
#include "console/ui/wizard/wizard_rules.h"
#include "shared/model/power_scheme.h"

#include <QDialog>

class QButtonGroup;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QSpinBox;
class QStackedWidget;

namespace glx {
class TManagerEngine;
}

namespace glx::ui::wizard {

// The configuration wizard: network or stand-alone mode, how PCs are found, the sync server and
// the local client services of this machine, how the client is installed and its port. Finish
// writes Config.ini, the client's and the server's settings files and the schemes (with the
// sample scheme of a first run); any other way out asks first and saves nothing.
class WizardForm : public QDialog {
    Q_OBJECT
public:
    WizardForm(TManagerEngine& engine, WizardOptions options, QWidget* parent = nullptr);
    ~WizardForm() override;

    // The connectivity check, the directory root and the sample scheme; runs once, when the
    // window is first shown.
    void Prepare();
    // Prepare has run to its end.
    bool Ready() const { return ready_; }

    // What the tests reach.
    Page CurrentPage() const;
    QPushButton* BackButton() const { return back_; }
    QPushButton* NextButton() const { return next_; }
    QPushButton* CancelButton() const { return cancel_; }
    bool PortChanged() const { return port_changed_; }
    bool RestartNeeded() const { return restart_needed_; }
    const TConsoleSettings& PageSettings() const { return settings_; }
    const TPowerSchemes& PendingSchemes() const { return pending_; }
    // The settings file the local client reads.
    std::filesystem::path LocalClientIni() const;

    void GoNext();
    void GoBack();
    void ServerButton();
    void LocalButton();
    void RestartLocal();

    void reject() override;

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    static QString Translated(const std::string& text);
    QWidget* BuildWelcome();
    QWidget* BuildNetwork();
    QWidget* BuildServer();
    QWidget* BuildLocal();
    QWidget* BuildRegularity();
    void LoadPages();
    FlowInput Flow() const;
    void ShowPage(Page page);
    void UpdateButtons();
    void UpdateSearchGroup();
    void RefreshServerStatus();
    void RefreshLocalStatus();
    void RefreshStatus(const std::string& service, QLabel* label, QLabel* reason,
                       QPushButton* button);
    void InstallServer();
    void UninstallServer();
    void InstallLocal();
    void UninstallLocal();
    void OnLocalPortEdited();
    bool WriteLocalClientSettings();
    bool CheckRights();
    void Finish();
    TServiceCurrentState SettledState(const std::string& service, std::string* why = nullptr);
    // Registers the service unless its program's folder is open to other users.
    bool InstallService(const TLocalServiceSpec& spec, std::string& error);
    TLocalServiceSpec ServerSpec() const;
    TLocalServiceSpec ClientSpec() const;
    std::string ComputerName() const;
    bool Message(MessageKind kind, const QString& text, const std::string& reason = {});

    TManagerEngine& engine_;
    WizardOptions options_;
    TConsoleSettings settings_;
    TPowerSchemes pending_;
    bool prepared_ = false;
    bool ready_ = false;
    bool port_changed_ = false;
    bool restart_needed_ = false;
    bool finished_ = false;
    bool loading_ = false;

    QStackedWidget* pages_ = nullptr;
    QPushButton* back_ = nullptr;
    QPushButton* next_ = nullptr;
    QPushButton* cancel_ = nullptr;
    // The network page.
    QRadioButton* standalone_ = nullptr;
    QRadioButton* networked_ = nullptr;
    QWidget* search_group_ = nullptr;
    QRadioButton* directory_ = nullptr;
    QRadioButton* neighbourhood_ = nullptr;
    QRadioButton* range_ = nullptr;
    QComboBox* root_ = nullptr;
    QPushButton* browse_ = nullptr;
    QLineEdit* from_ = nullptr;
    QLineEdit* to_ = nullptr;
    // The server page.
    QLabel* server_text_ = nullptr;
    QSpinBox* server_port_ = nullptr;
    QLabel* server_status_ = nullptr;
    QLabel* server_reason_ = nullptr;
    QPushButton* server_button_ = nullptr;
    // The local client page.
    QSpinBox* local_port_ = nullptr;
    QLabel* local_status_ = nullptr;
    QLabel* local_reason_ = nullptr;
    QPushButton* local_button_ = nullptr;
    QPushButton* restart_ = nullptr;
    // The "Configure Client" page.
    QRadioButton* auto_install_ = nullptr;
    QRadioButton* manual_install_ = nullptr;
    QSpinBox* port_ = nullptr;
};

} // namespace glx::ui::wizard
