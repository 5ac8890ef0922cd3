#pragma once

#include "console/discovery/address_rules.h"
#include "console/discovery/directory.h"

#include <QDialog>
#include <QString>
#include <array>
#include <filesystem>
#include <functional>

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QToolButton;

namespace glx {
class TManagerEngine;
}

namespace glx::ui {

// An IPv4 address typed as four numbers of 0 to 255. Text() gives the dotted address, with empty
// parts where nothing was typed.
class AddressEdit : public QWidget {
    Q_OBJECT
public:
    explicit AddressEdit(QWidget* parent = nullptr);
    QString Text() const;
    // Shows the four parts of a dotted address ("0.0.0.0" for anything else).
    void SetText(const QString& dotted);
    // Whether all four parts hold a number.
    bool Complete() const;
    QLineEdit* Part(int index) const { return parts_[static_cast<std::size_t>(index)]; }
    // Greys the parts (they stay editable: typing selects the range choice).
    void SetGrey(bool grey);

signals:
    // The user typed into a part.
    void edited();

private:
    std::array<QLineEdit*, 4> parts_{};
};

// "Find PCs": how the network is searched (directory, address range or neighbourhood), with the
// directory root and the range. "Find" saves the choice to the console settings.
class FindPcsWindow : public QDialog {
    Q_OBJECT
public:
    // Reads the settings file of the engine's data folder.
    explicit FindPcsWindow(TManagerEngine& engine, QWidget* parent = nullptr);

    TScanStyle Style() const;
    void SetStyle(TScanStyle style);
    QLineEdit* RootBox() const { return root_; }
    AddressEdit* FromEdit() const { return from_; }
    AddressEdit* ToEdit() const { return to_; }
    QPushButton* FindButton() const { return find_; }
    // "Use StartTLS when the server offers it" and "Never send the password unencrypted".
    QCheckBox* StartTlsBox() const { return start_tls_; }
    QCheckBox* RefuseClearBox() const { return refuse_clear_; }
    QToolButton* BrowseButton() const { return browse_; }
    // The text of the last refusal ("Range Incorrect", ...), empty when none.
    QString LastMessage() const { return last_message_; }

    // The checks of "Find"; on success the settings are saved and the window closes with OK.
    void Find();
    // Opens the directory browser on the root text; OK puts the chosen path in the root box.
    void Browse();

    // The information box of a refused "Find"; tests replace it.
    std::function<void(const QString& text)> Inform;
    // A Yes/No question (a range of more than 65,536 addresses); tests replace it.
    std::function<bool(const QString& text)> Ask;
    // The warning before the password goes to the directory in clear (Yes sends it); tests
    // replace it.
    std::function<bool(const QString& uri, const QString& user)> ConfirmClearBind;

private:
    TFindPCsInput Input() const;
    void UpdateFind();
    // The directory options of the settings with this window's choices.
    TDirectoryOptions DirectoryOptions() const;

    TManagerEngine& engine_;
    QRadioButton* directory_ = nullptr;
    QRadioButton* range_ = nullptr;
    QRadioButton* neighbourhood_ = nullptr;
    QLineEdit* root_ = nullptr;
    QToolButton* browse_ = nullptr;
    AddressEdit* from_ = nullptr;
    AddressEdit* to_ = nullptr;
    QPushButton* find_ = nullptr;
    QCheckBox* start_tls_ = nullptr;
    QCheckBox* refuse_clear_ = nullptr;
    QString last_message_;
};

} // namespace glx::ui
