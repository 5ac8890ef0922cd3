/*
 * Dialog where the user picks how the console searches the network for PCs: through the directory
 * under a root path, through the network neighbourhood, or over a range of IPv4 addresses typed
 * into two AddressEdit rows. The constructor fills the controls from the settings file, or from
 * the engine's in-memory settings when no file exists. Each toggle of a choice and each typed
 * address reruns UpdateFind, which greys the address rows and enables Find from FindEnabled on the
 * current Input. Find runs its checks in order and, only when all pass, writes the choices back to
 * the settings file, has the engine reload them and accepts. Browse opens DirectoryBrowserWindow
 * with the same StartTLS and refusal choices and copies back the chosen path.
 */
#include "console/ui/discovery/find_pcs_window.h"

#include "console/engine/manager_engine.h"
#include "console/ui/discovery/directory_browser.h"
#include "console/ui/discovery/scan_progress_window.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QIntValidator>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QToolButton>
#include <QVBoxLayout>

namespace glx::ui {

// --- AddressEdit ------------------------------------------------------------------------------

AddressEdit::AddressEdit(QWidget* parent) : QWidget(parent) {
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(2);
    // Four QLineEdits, each limited to 0..255 and three characters, with a "." label between
    // neighbours.
    for (int i = 0; i < 4; ++i) {
        auto* part = new QLineEdit(this);
        part->setObjectName(QStringLiteral("part%1").arg(i + 1));
        part->setValidator(new QIntValidator(0, 255, part));
        part->setMaxLength(3);
        part->setAlignment(Qt::AlignCenter);
        // Width of four zeros plus 12 pixels, so three digits fit inside the frame.
        part->setFixedWidth(part->fontMetrics().horizontalAdvance(QStringLiteral("0000")) + 12);
        connect(part, &QLineEdit::textEdited, this, [this, i](const QString& text) {
            // Three digits or a full stop move on to the next part.
            if (i < 3 && text.size() == 3) {
                // Selecting the next part's text lets the next keystrokes replace it; the fourth
                // part (i == 3) has no next part.
                parts_[static_cast<std::size_t>(i + 1)]->setFocus();
                parts_[static_cast<std::size_t>(i + 1)]->selectAll();
            }
            // textEdited fires only on user typing, not on setText, so SetText from the
            // constructor does not select the range choice.
            emit edited();
        });
        if (i > 0) {
            layout->addWidget(new QLabel(QStringLiteral("."), this));
        }
        layout->addWidget(part);
        parts_[static_cast<std::size_t>(i)] = part;
    }
    layout->addStretch();
}

// Empty parts still get their dots, e.g. parts "10", "", "3", "" give "10..3.".
QString AddressEdit::Text() const {
    QStringList parts;
    for (const QLineEdit* part : parts_) {
        parts << part->text();
    }
    return parts.join(QLatin1Char('.'));
}

// parts.value(i) yields an empty string past the end, so a text with fewer than four pieces leaves
// the remaining parts empty.
void AddressEdit::SetText(const QString& dotted) {
    const QStringList parts =
        QString::fromStdString(AddressEditorText(dotted.toStdString())).split(QLatin1Char('.'));
    for (int i = 0; i < 4; ++i) {
        parts_[static_cast<std::size_t>(i)]->setText(parts.value(i));
    }
}

bool AddressEdit::Complete() const {
    for (const QLineEdit* part : parts_) {
        // An empty part is only intermediate input for QIntValidator, so one blank part makes the
        // address incomplete.
        if (!part->hasAcceptableInput()) {
            return false;
        }
    }
    return true;
}

void AddressEdit::SetGrey(bool grey) {
    // Greying gives each part a copy of this palette whose Text uses the Disabled colour;
    // ungreying gives each part a default QPalette. The parts stay enabled either way.
    QPalette palette = this->palette();
    palette.setColor(QPalette::Text,
                     grey ? palette.color(QPalette::Disabled, QPalette::Text)
                          : QWidget::palette().color(QPalette::Active, QPalette::WindowText));
    for (QLineEdit* part : parts_) {
        part->setPalette(grey ? palette : QPalette());
    }
}

// --- FindPcsWindow ----------------------------------------------------------------------------

FindPcsWindow::FindPcsWindow(TManagerEngine& engine, QWidget* parent)
    : QDialog(parent), engine_(engine) {
    setWindowTitle(tr("Find PCs"));
    setObjectName(QStringLiteral("FindPCsForm"));
    // Find calls through these three members rather than QMessageBox directly, so they can be
    // swapped out; the defaults are message boxes owned by this dialog.
    Inform = [this](const QString& text) {
        QMessageBox::information(this, tr("Information"), text);
    };
    Ask = [this](const QString& text) {
        return QMessageBox::question(this, tr("Confirm"), text) == QMessageBox::Yes;
    };
    // No is the default button, so pressing Enter refuses to send the password in clear.
    ConfirmClearBind = [this](const QString& uri, const QString& user) {
        return QMessageBox::warning(this, tr("Unencrypted connection"), ClearBindText(uri, user),
                                    QMessageBox::Yes | QMessageBox::No,
                                    QMessageBox::No) == QMessageBox::Yes;
    };

    auto* layout = new QVBoxLayout(this);
    auto* search = new QGroupBox(tr("Search"), this);
    auto* grid = new QGridLayout(search);
    auto* question =
        new QLabel(tr("How do you want to search for the PCs on your network?"), search);
    grid->addWidget(question, 0, 0, 1, 3);

    // Indented, word-wrapped label at least 420 pixels wide, placed under each choice.
    auto explanation = [search](const QString& text) {
        auto* label = new QLabel(text, search);
        label->setWordWrap(true);
        label->setIndent(20);
        label->setMinimumWidth(420);
        return label;
    };

    // Grid rows: 0 question, 1–2 directory, 3 root with browse button, 4–5 encryption boxes, 6–7
    // neighbourhood, 8–9 range, 10–11 From and To.
    directory_ = new QRadioButton(tr("Active Directory"), search);
    directory_->setObjectName(QStringLiteral("directoryChoice"));
    grid->addWidget(directory_, 1, 0, 1, 3);
    grid->addWidget(explanation(tr("Finds any PC listed in your Active Directory even if they are "
                                   "currently switched off.")),
                    2, 0, 1, 3);
    auto* root_label = new QLabel(tr("&Root:"), search);
    root_label->setIndent(20);
    root_ = new QLineEdit(search);
    root_->setObjectName(QStringLiteral("rootBox"));
    root_->setPlaceholderText(QStringLiteral("LDAP://DC=example,DC=com"));
    root_label->setBuddy(root_);
    browse_ = new QToolButton(search);
    browse_->setText(QStringLiteral("..."));
    browse_->setObjectName(QStringLiteral("browseButton"));
    browse_->setToolTip(tr("Browse Active Directory"));
    grid->addWidget(root_label, 3, 0);
    grid->addWidget(root_, 3, 1);
    grid->addWidget(browse_, 3, 2);
    start_tls_ = new QCheckBox(tr("Use StartTLS when the server offers it"), search);
    start_tls_->setObjectName(QStringLiteral("startTlsBox"));
    start_tls_->setToolTip(tr("Encrypts an LDAP:// connection before the password is sent "
                              "(LDAPS:// roots are always encrypted)"));
    refuse_clear_ = new QCheckBox(tr("Never send the password unencrypted"), search);
    refuse_clear_->setObjectName(QStringLiteral("refuseClearBox"));
    grid->addWidget(start_tls_, 4, 1, 1, 2);
    grid->addWidget(refuse_clear_, 5, 1, 1, 2);

    neighbourhood_ = new QRadioButton(tr("Network Neighbourhood"), search);
    neighbourhood_->setObjectName(QStringLiteral("neighbourhoodChoice"));
    grid->addWidget(neighbourhood_, 6, 0, 1, 3);
    grid->addWidget(
        explanation(tr("Finds any PC in your Network neighborhood.  This will only find "
                       "PCs that are currently switched on.")),
        7, 0, 1, 3);

    range_ = new QRadioButton(tr("Range of IP addresses to scan"), search);
    range_->setObjectName(QStringLiteral("rangeChoice"));
    grid->addWidget(range_, 8, 0, 1, 3);
    grid->addWidget(explanation(tr("Finds any PC in the TCP/IP range you specify.  This will only "
                                   "find PCs that are currently switched on and responding to "
                                   "pings.")),
                    9, 0, 1, 3);
    auto* from_label = new QLabel(tr("From:"), search);
    from_label->setIndent(20);
    from_ = new AddressEdit(search);
    from_->setObjectName(QStringLiteral("fromEdit"));
    // The buddy is the first number box, since the AddressEdit itself takes no text.
    from_label->setBuddy(from_->Part(0));
    auto* to_label = new QLabel(tr("To:"), search);
    to_label->setIndent(20);
    to_ = new AddressEdit(search);
    to_->setObjectName(QStringLiteral("toEdit"));
    to_label->setBuddy(to_->Part(0));
    grid->addWidget(from_label, 10, 0);
    grid->addWidget(from_, 10, 1, 1, 2);
    grid->addWidget(to_label, 11, 0);
    grid->addWidget(to_, 11, 1, 1, 2);
    // Column 1 takes spare width so the root box and address rows grow with the dialog.
    grid->setColumnStretch(1, 1);
    layout->addWidget(search);

    // The group is exclusive, so checking one choice unchecks the others; its buttonToggled signal
    // drives UpdateFind.
    auto* choices = new QButtonGroup(this);
    choices->addButton(directory_);
    choices->addButton(range_);
    choices->addButton(neighbourhood_);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    find_ = new QPushButton(tr("Find"), this);
    find_->setObjectName(QStringLiteral("findButton"));
    // As the default button, Find is triggered by Enter in any field.
    find_->setDefault(true);
    auto* cancel = new QPushButton(tr("Cancel"), this);
    buttons->addWidget(find_);
    buttons->addWidget(cancel);
    layout->addLayout(buttons);

    // The window works on the settings file, not on the engine's copy in memory.
    TConsoleSettings settings(engine_.DataFolder());
    // With no config file yet, the engine's in-memory settings seed the controls instead.
    if (engine_.ConfigExists()) {
        settings.Load(engine_.ConfigFile());
    } else {
        settings = engine_.Settings();
    }
    root_->setText(QString::fromStdString(InitialRootText(settings.DomainName)));
    // "Always" (2) is kept when the window saves unless the box is cleared.
    start_tls_->setChecked(settings.DirectoryStartTls != 0);
    refuse_clear_->setChecked(settings.RefuseClearBinds);
    from_->SetText(QString::fromStdString(settings.IPStart));
    to_->SetText(QString::fromStdString(settings.IPEnd));
    // The initial style comes from the stored style together with the stored range; SetStyle also
    // runs UpdateFind.
    SetStyle(InitialScanStyle(settings.NetworkScanStyle, settings.IPStart, settings.IPEnd));

    connect(choices, &QButtonGroup::buttonToggled, this, [this] { UpdateFind(); });
    for (AddressEdit* edit : {from_, to_}) {
        connect(edit, &AddressEdit::edited, this, [this] {
            // Any edit in From or To switches to the range choice before Find is re-evaluated.
            range_->setChecked(true); // typing an address chooses the range
            UpdateFind();
        });
    }
    connect(find_, &QPushButton::clicked, this, &FindPcsWindow::Find);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(browse_, &QToolButton::clicked, this, &FindPcsWindow::Browse);
    UpdateFind();
}

TScanStyle FindPcsWindow::Style() const {
    // Range wins, then Neighbourhood; with no choice checked the result is Directory.
    if (range_->isChecked()) {
        return TScanStyle::Range;
    }
    return neighbourhood_->isChecked() ? TScanStyle::Neighbourhood : TScanStyle::Directory;
}

void FindPcsWindow::SetStyle(TScanStyle style) {
    switch (style) {
    case TScanStyle::Range:
        range_->setChecked(true);
        break;
    case TScanStyle::Neighbourhood:
        neighbourhood_->setChecked(true);
        break;
    case TScanStyle::Directory:
        directory_->setChecked(true);
        break;
    }
    UpdateFind();
}

TFindPCsInput FindPcsWindow::Input() const {
    TFindPCsInput input;
    input.style = Style();
    input.root = root_->text().toStdString();
    input.from = from_->Text().toStdString();
    input.to = to_->Text().toStdString();
    return input;
}

void FindPcsWindow::UpdateFind() {
    const bool range = Style() == TScanStyle::Range;
    from_->SetGrey(!range);
    to_->SetGrey(!range);
    // Find is enabled only when FindEnabled accepts the current Input.
    find_->setEnabled(FindEnabled(Input()));
}

void FindPcsWindow::Find() {
    const TFindPCsInput input = Input();
    // Find is public and may be called while the button is disabled, so the same gate is checked
    // again.
    if (!FindEnabled(input)) {
        return;
    }
    const TFindPCsCheck check = CheckFindPCs(input);
    if (check.accepted && input.style == TScanStyle::Range) {
        // An accepted range check is taken to mean both addresses parse, since both results are
        // dereferenced directly.
        const std::uint64_t size = RangeSize(*ParseIPv4(input.from), *ParseIPv4(input.to));
        // Declining the large-range question keeps the window open with focus in the first From
        // part; %L1 formats the count with the locale's digit grouping.
        if (size > kLargeRangeAddresses &&
            !Ask(tr("The range holds %L1 addresses; a scan pings each of them and may take a "
                    "long time.\n\nScan them all?")
                     .arg(static_cast<qulonglong>(size)))) {
            from_->Part(0)->setFocus();
            return;
        }
    }
    if (check.accepted && input.style == TScanStyle::Directory) {
        // A password that would go out in clear: known here for LDAP:// without StartTLS; when
        // the server does not offer StartTLS the scan asks at the bind.
        const TDirectoryOptions options = DirectoryOptions();
        // A root that does not parse as an LDAP path skips this block and is judged by the rule
        // check below.
        const auto path = ParseLdapPath(input.root);
        if (path && !path->ldaps && options.start_tls == TStartTls::Off &&
            !options.password.empty()) {
            const QString user = QString::fromStdString(options.user);
            if (options.refuse_clear_binds) {
                last_message_ = tr("The password of %1 would be sent unencrypted, which the "
                                   "settings refuse: use an LDAPS:// root or StartTLS.")
                                    .arg(user);
                start_tls_->setFocus();
                Inform(last_message_);
                return;
            }
            if (!ConfirmClearBind(QString::fromStdString(FormatLdapPath(*path)), user)) {
                start_tls_->setFocus();
                return;
            }
        }
    }
    if (!check.accepted) {
        // Focus From gives "Range Incorrect" and any other focus gives the root message; only From
        // and Root move the keyboard focus.
        last_message_ = check.focus == TFindPCsFocus::From
                            ? tr("Range Incorrect")
                            : tr("The root needs to be in the LDAP tree");
        if (check.focus == TFindPCsFocus::From) {
            from_->Part(0)->setFocus();
        } else if (check.focus == TFindPCsFocus::Root) {
            root_->setFocus();
        }
        Inform(last_message_);
        return;
    }
    last_message_.clear();
    // Loading the file afresh keeps every other stored value; only the fields below are
    // overwritten.
    TConsoleSettings settings(engine_.DataFolder());
    if (engine_.ConfigExists()) {
        settings.Load(engine_.ConfigFile());
    } else {
        settings = engine_.Settings();
    }
    settings.DomainName = root_->text().toStdString();
    settings.NetworkScanStyle = static_cast<std::uint8_t>(input.style);
    // Unchecked stores 0, checked over 0 stores 1, and checked over any other stored value keeps
    // it, e.g. 2 stays 2.
    if (!start_tls_->isChecked()) {
        settings.DirectoryStartTls = 0;
    } else if (settings.DirectoryStartTls == 0) {
        settings.DirectoryStartTls = 1;
    }
    settings.RefuseClearBinds = refuse_clear_->isChecked();
    // The addresses are stored only for a range search; other styles leave the stored range
    // untouched.
    if (input.style == TScanStyle::Range) {
        settings.IPStart = input.from;
        settings.IPEnd = input.to;
    }
    settings.Save(engine_.ConfigFile());
    // The engine reloads the saved file before the dialog closes, so callers see the new settings.
    engine_.LoadSettings();
    accept();
}

TDirectoryOptions FindPcsWindow::DirectoryOptions() const {
    // These options start from the engine's in-memory settings, not the file Find writes; Off
    // becomes WhenOffered when the box is checked, and any other mode is kept.
    TDirectoryOptions options = DirectoryOptionsOf(engine_.Settings());
    if (!start_tls_->isChecked()) {
        options.start_tls = TStartTls::Off;
    } else if (options.start_tls == TStartTls::Off) {
        options.start_tls = TStartTls::WhenOffered;
    }
    options.refuse_clear_binds = refuse_clear_->isChecked();
    return options;
}

void FindPcsWindow::Browse() {
    TDirectoryOptions options = DirectoryOptions();
    options.confirm_clear_bind =
        ClearBindQuestion(this, [this](const QString& uri, const QString& user) {
            // An empty ConfirmClearBind counts as a refusal rather than throwing
            // std::bad_function_call.
            return ConfirmClearBind && ConfirmClearBind(uri, user);
        });
    DirectoryBrowserWindow browser(std::move(options), this);
    // The browser runs modally on the trimmed root text; only OK replaces the root box, so Cancel
    // leaves it as typed.
    browser.SetRootPath(root_->text().trimmed());
    if (browser.exec() == QDialog::Accepted) {
        root_->setText(browser.ChosenPath());
    }
}

} // namespace glx::ui
