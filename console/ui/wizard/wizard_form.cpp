/*
 * Runs a modal five-page setup dialog that picks stand-alone or networked mode and how PCs are
 * found, installs, starts, stops or removes the server and client services, and writes the console
 * settings on Finish. The page flow comes from Next, Back and ButtonsFor, which receive the
 * snapshot of the controls that Flow builds; the widgets here only gather input and show results.
 * The stacked pages must stay in the order of the Page values, because the current index is cast
 * straight to Page. After the first show, Prepare runs once to fill the directory root and keep a
 * sample scheme in pending_, which Finish saves before any settings file.
 */
#include "console/ui/wizard/wizard_form.h"

#include "console/data/work_pool.h"
#include "console/discovery/directory.h"
#include "console/engine/manager_engine.h"
#include "console/ui/discovery/net_check_window.h"

#include <QApplication>
#include <QButtonGroup>
#include <QCloseEvent>
#include <QComboBox>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFutureWatcher>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpressionValidator>
#include <QSpinBox>
#include <QStackedWidget>
#include <QTimer>
#include <QVBoxLayout>
#include <QtConcurrent/QtConcurrentRun>
#include <mutex>
#include <shared_mutex>
#include <sys/stat.h>
#include <unistd.h>

namespace glx::ui::wizard {

namespace {

// Port the client is expected to use; a failed write of the local client settings is reported only
// when the chosen port differs from this value.
constexpr std::uint16_t kDefaultClientPort = 6960;

// The hourglass while a service call runs.
class BusyCursor {
public:
    BusyCursor() { QApplication::setOverrideCursor(Qt::WaitCursor); }
    ~BusyCursor() { QApplication::restoreOverrideCursor(); }
    BusyCursor(const BusyCursor&) = delete;
    BusyCursor& operator=(const BusyCursor&) = delete;
};

// Runs the event loop for a while.
void RunEventsFor(std::chrono::milliseconds time) {
    // Zero or negative durations return at once, without starting a nested loop.
    if (time.count() <= 0) {
        return;
    }
    QEventLoop loop;
    // The timer is parented to the local loop, so it quits exactly that loop and is dropped with
    // it; events keep being handled while the caller waits.
    QTimer::singleShot(static_cast<int>(time.count()), &loop, &QEventLoop::quit);
    loop.exec();
}

QLabel* Heading(const QString& text, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    QFont font = label->font();
    // Scales the inherited size, e.g. a 10 pt font becomes 12.5 pt.
    font.setPointSizeF(font.pointSizeF() * 1.25);
    font.setBold(true);
    label->setFont(font);
    label->setWordWrap(true);
    return label;
}

QSpinBox* PortBox(QWidget* parent, const char* name) {
    auto* box = new QSpinBox(parent);
    box->setObjectName(QString::fromLatin1(name));
    box->setRange(1, 65535); // five characters at most
    box->setMinimumWidth(90);
    return box;
}

QLineEdit* AddressEditor(QWidget* parent, const char* name) {
    auto* editor = new QLineEdit(parent);
    editor->setObjectName(QString::fromLatin1(name));
    editor->setMaxLength(15);
    editor->setValidator(new QRegularExpressionValidator(
        QRegularExpression(QStringLiteral("^\\d{0,3}(\\.\\d{0,3}){0,3}$")), editor));
    editor->setMaximumWidth(140);
    return editor;
}

// Converts with QString::fromStdString, which reads the bytes as UTF-8.
QString Q(const std::string& text) {
    return QString::fromStdString(text);
}

} // namespace

// The rules' texts through the catalogue.
QString WizardForm::Translated(const std::string& text) {
    // QT_TR_NOOP only marks these literals for extraction; the matching tr call below translates
    // them at run time. Any text not in this table is returned untranslated.
    static const char* const kTexts[] = {
        QT_TR_NOOP("Range Incorrect"),
        QT_TR_NOOP("The root needs to be in the LDAP tree"),
        QT_TR_NOOP("The Greenlatch Server is not running."),
        QT_TR_NOOP("Installed"),
        QT_TR_NOOP("Started"),
        QT_TR_NOOP("Unknown"),
    };
    for (const char* known : kTexts) {
        if (text == known) {
            return tr(known);
        }
    }
    return Q(text);
}

namespace {} // namespace

// Builds every page before LoadPages, because LoadPages writes into the widgets those pages
// create. The pages are added in the order of the Page values that CurrentPage relies on.
WizardForm::WizardForm(TManagerEngine& engine, WizardOptions options, QWidget* parent)
    : QDialog(parent), engine_(engine), options_(std::move(options)), settings_(engine.Settings()) {
    // Without an injected service manager the wizard uses TSystemdServices.
    if (!options_.services) {
        options_.services = std::make_shared<TSystemdServices>();
    }
    setObjectName(QStringLiteral("WizardForm"));
    setWindowTitle(tr("Greenlatch Configuration Wizard"));
    setModal(true);

    auto* outer = new QVBoxLayout(this);
    auto* body = new QHBoxLayout;
    // The product's mark down the left-hand side.
    auto* picture = new QLabel(this);
    picture->setObjectName(QStringLiteral("WizardPicture"));
    picture->setPixmap(QIcon(QStringLiteral(":/icons/greenlatch.svg")).pixmap(96, 96));
    picture->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    picture->setMinimumWidth(130);
    picture->setContentsMargins(0, 24, 0, 0);
    picture->setAutoFillBackground(true);
    QPalette shade = picture->palette();
    shade.setColor(QPalette::Window, QColor(0xE8, 0xF1, 0xE4));
    picture->setPalette(shade);
    body->addWidget(picture);

    // Order must match the Page values: CurrentPage and ShowPage convert between index and Page
    // with plain casts.
    pages_ = new QStackedWidget(this);
    pages_->addWidget(BuildWelcome());
    pages_->addWidget(BuildNetwork());
    pages_->addWidget(BuildServer());
    pages_->addWidget(BuildLocal());
    pages_->addWidget(BuildRegularity());
    body->addWidget(pages_, 1);
    outer->addLayout(body, 1);

    auto* line = new QFrame(this);
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Sunken);
    outer->addWidget(line);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    back_ = new QPushButton(tr("Back"), this);
    back_->setObjectName(QStringLiteral("actBack"));
    next_ = new QPushButton(tr("&Next"), this);
    next_->setObjectName(QStringLiteral("actNext"));
    next_->setDefault(true);
    cancel_ = new QPushButton(tr("&Cancel"), this);
    cancel_->setObjectName(QStringLiteral("actCancel"));
    buttons->addWidget(back_);
    buttons->addWidget(next_);
    buttons->addSpacing(12);
    buttons->addWidget(cancel_);
    outer->addLayout(buttons);
    // Back and Next go through GoBack and GoNext, which recheck the enabled state; Cancel goes
    // through the overridden reject, so it asks for confirmation.
    connect(back_, &QPushButton::clicked, this, &WizardForm::GoBack);
    connect(next_, &QPushButton::clicked, this, &WizardForm::GoNext);
    connect(cancel_, &QPushButton::clicked, this, &WizardForm::reject);

    // Until the settings say otherwise: network mode when this machine has a network.
    const bool has_network = !LocalConsoleAddresses().empty();
    (has_network ? networked_ : standalone_)->setChecked(true);
    // Loads the saved settings over the defaults, then shows the first page, which also sets the
    // button states through ShowPage.
    LoadPages();
    ShowPage(Page::Welcome);
    resize(640, 420);
}

WizardForm::~WizardForm() = default;

QWidget* WizardForm::BuildWelcome() {
    auto* page = new QWidget(this);
    auto* layout = new QVBoxLayout(page);
    layout->addWidget(Heading(tr("Welcome to the Greenlatch Configuration Wizard."), page));
    auto* text = new QLabel(tr("This wizard helps you set the configuration properties for your "
                               "network."),
                            page);
    text->setWordWrap(true);
    layout->addSpacing(12);
    layout->addWidget(text);
    layout->addStretch(1);
    layout->addWidget(new QLabel(tr("Click Next to continue with wizard. "), page));
    return page;
}

QWidget* WizardForm::BuildNetwork() {
    auto* page = new QWidget(this);
    auto* layout = new QVBoxLayout(page);
    layout->addWidget(Heading(tr("Find my PCs"), page));
    standalone_ =
        new QRadioButton(tr("I am not part of a network.  Run in stand-alone mode."), page);
    standalone_->setObjectName(QStringLiteral("Standalonerb"));
    networked_ =
        new QRadioButton(tr("I am part of a network.  Search for all networked PCs."), page);
    networked_->setObjectName(QStringLiteral("NetworkedRB"));
    auto* modes = new QButtonGroup(page);
    modes->addButton(standalone_);
    modes->addButton(networked_);
    layout->addWidget(standalone_);
    layout->addWidget(networked_);

    auto* group = new QGroupBox(tr("How do you want to search for the PCs on your network?"), page);
    search_group_ = group;
    auto* grid = new QGridLayout(group);
    directory_ = new QRadioButton(tr("Active Directory"), group);
    directory_->setObjectName(QStringLiteral("rbWMI"));
    root_ = new QComboBox(group);
    root_->setObjectName(QStringLiteral("ADScanDomain"));
    root_->setEditable(true);
    root_->setInsertPolicy(QComboBox::NoInsert);
    root_->setMinimumWidth(240);
    browse_ = new QPushButton(QStringLiteral("..."), group);
    browse_->setObjectName(QStringLiteral("ADBrowse"));
    browse_->setToolTip(tr("Browse Active Directory"));
    browse_->setMaximumWidth(32);
    // The browse button only appears when a browse_directory callback was supplied.
    browse_->setVisible(static_cast<bool>(options_.browse_directory));
    neighbourhood_ = new QRadioButton(tr("Network Neighbourhood"), group);
    neighbourhood_->setObjectName(QStringLiteral("rbNetNeighbours"));
    range_ = new QRadioButton(tr("Range of IP addresses to scan"), group);
    range_->setObjectName(QStringLiteral("rbIPAddress"));
    from_ = AddressEditor(group, "ipeFrom");
    to_ = AddressEditor(group, "ipeTo");
    auto* styles = new QButtonGroup(group);
    styles->addButton(directory_);
    styles->addButton(neighbourhood_);
    styles->addButton(range_);

    auto* root_row = new QHBoxLayout;
    root_row->addWidget(root_, 1);
    root_row->addWidget(browse_);
    auto* range_row = new QHBoxLayout;
    range_row->addWidget(new QLabel(tr("From"), group));
    range_row->addWidget(from_);
    range_row->addSpacing(8);
    range_row->addWidget(new QLabel(tr("To"), group));
    range_row->addWidget(to_);
    range_row->addStretch(1);
    grid->addWidget(directory_, 0, 0, 1, 2);
    grid->addLayout(root_row, 1, 1);
    grid->addWidget(neighbourhood_, 2, 0, 1, 2);
    grid->addWidget(range_, 3, 0, 1, 2);
    grid->addLayout(range_row, 4, 1);
    grid->setColumnMinimumWidth(0, 18);
    layout->addWidget(group);
    layout->addStretch(1);

    // Any change of mode or search style re-evaluates both the enabled state of the search box and
    // the Back, Next and Finish buttons.
    for (QRadioButton* radio : {standalone_, networked_, directory_, neighbourhood_, range_}) {
        connect(radio, &QRadioButton::toggled, this, [this] {
            UpdateSearchGroup();
            UpdateButtons();
        });
    }
    for (QLineEdit* editor : {from_, to_}) {
        // Typing an address chooses the range.
        connect(editor, &QLineEdit::textEdited, this, [this] { range_->setChecked(true); });
        connect(editor, &QLineEdit::textChanged, this, &WizardForm::UpdateButtons);
    }
    connect(root_, &QComboBox::editTextChanged, this, &WizardForm::UpdateButtons);
    // The callback edits root in place and returns true to accept; on false or without a callback
    // the combo text is left unchanged.
    connect(browse_, &QPushButton::clicked, this, [this] {
        QString root = root_->currentText();
        if (options_.browse_directory && options_.browse_directory(this, root)) {
            root_->setEditText(root);
        }
    });
    return page;
}

QWidget* WizardForm::BuildServer() {
    auto* page = new QWidget(this);
    auto* layout = new QVBoxLayout(page);
    layout->addWidget(Heading(tr("Install the Greenlatch Server"), page));
    server_text_ = new QLabel(page);
    server_text_->setWordWrap(true);
    layout->addWidget(server_text_);
    auto* grid = new QGridLayout;
    server_port_ = PortBox(page, "ServerPort");
    server_status_ = new QLabel(page);
    server_status_->setObjectName(QStringLiteral("ServerStatusLbl"));
    server_button_ = new QPushButton(tr("Install"), page);
    server_button_->setObjectName(QStringLiteral("ServerServiceButton"));
    grid->addWidget(new QLabel(tr("Port"), page), 0, 0);
    grid->addWidget(server_port_, 0, 1, Qt::AlignLeft);
    grid->addWidget(new QLabel(tr("Greenlatch server status:"), page), 1, 0);
    grid->addWidget(server_status_, 1, 1);
    grid->addWidget(server_button_, 2, 1, Qt::AlignLeft);
    grid->setColumnStretch(1, 1);
    layout->addSpacing(8);
    layout->addLayout(grid);
    server_reason_ = new QLabel(page);
    server_reason_->setObjectName(QStringLiteral("ServerStatusReason"));
    server_reason_->setWordWrap(true);
    server_reason_->setStyleSheet(QStringLiteral("color: #7a4a00"));
    layout->addWidget(server_reason_);
    layout->addStretch(1);
    connect(server_button_, &QPushButton::clicked, this, &WizardForm::ServerButton);
    return page;
}

QWidget* WizardForm::BuildLocal() {
    auto* page = new QWidget(this);
    auto* layout = new QVBoxLayout(page);
    layout->addWidget(Heading(tr("Install the Greenlatch Client"), page));
    auto* grid = new QGridLayout;
    local_port_ = PortBox(page, "localSEPort");
    local_status_ = new QLabel(page);
    local_status_->setObjectName(QStringLiteral("LocalStatusLbl"));
    local_button_ = new QPushButton(tr("Install"), page);
    local_button_->setObjectName(QStringLiteral("LocalServiceButton"));
    restart_ = new QPushButton(tr("Restart"), page);
    restart_->setObjectName(QStringLiteral("RestartLocalService"));
    restart_->setVisible(false);
    auto* service_row = new QHBoxLayout;
    service_row->addWidget(local_button_);
    service_row->addWidget(restart_);
    service_row->addStretch(1);
    grid->addWidget(new QLabel(tr("Port"), page), 0, 0);
    grid->addWidget(local_port_, 0, 1, Qt::AlignLeft);
    grid->addWidget(new QLabel(tr("Client status:"), page), 1, 0);
    grid->addWidget(local_status_, 1, 1);
    grid->addLayout(service_row, 2, 1);
    grid->setColumnStretch(1, 1);
    layout->addSpacing(8);
    layout->addLayout(grid);
    local_reason_ = new QLabel(page);
    local_reason_->setObjectName(QStringLiteral("LocalStatusReason"));
    local_reason_->setWordWrap(true);
    local_reason_->setStyleSheet(QStringLiteral("color: #7a4a00"));
    layout->addWidget(local_reason_);
    layout->addStretch(1);
    connect(local_button_, &QPushButton::clicked, this, &WizardForm::LocalButton);
    connect(restart_, &QPushButton::clicked, this, &WizardForm::RestartLocal);
    // Any port change, including arrow clicks, marks the port as edited; OnLocalPortEdited ignores
    // the changes LoadPages makes.
    connect(local_port_, &QSpinBox::valueChanged, this, &WizardForm::OnLocalPortEdited);
    return page;
}

QWidget* WizardForm::BuildRegularity() {
    auto* page = new QWidget(this);
    auto* layout = new QVBoxLayout(page);
    layout->addWidget(Heading(tr("Configure Client"), page));
    layout->addWidget(new QLabel(tr("Set your preferred method for installing the Greenlatch "
                                    "client."),
                                 page));
    auto_install_ = new QRadioButton(tr("Install automatically"), page);
    auto_install_->setObjectName(QStringLiteral("rbAutoInstall"));
    manual_install_ = new QRadioButton(tr("Manual install"), page);
    manual_install_->setObjectName(QStringLiteral("rbManualInstall"));
    auto* methods = new QButtonGroup(page);
    methods->addButton(auto_install_);
    methods->addButton(manual_install_);
    layout->addSpacing(8);
    layout->addWidget(auto_install_);
    layout->addWidget(manual_install_);
    auto* port_row = new QHBoxLayout;
    port_ = PortBox(page, "sePort");
    port_row->addWidget(new QLabel(tr("Port to communicate with the client."), page));
    port_row->addWidget(port_);
    port_row->addStretch(1);
    layout->addSpacing(12);
    layout->addLayout(port_row);
    layout->addStretch(1);
    return page;
}

void WizardForm::LoadPages() {
    // While loading_ is set, OnLocalPortEdited ignores the spin-box values written below, so
    // loading does not ask for a restart.
    loading_ = true;
    // Without a configuration file, settings_ keeps the values it was copied from at construction.
    if (engine_.ConfigExists()) {
        settings_.Load(engine_.ConfigFile());
    }
    (settings_.AutoInstall ? auto_install_ : manual_install_)->setChecked(true);
    root_->setEditText(Q(InitialRootText(settings_.DomainName)));
    from_->setText(Q(AddressEditorText(settings_.IPStart)));
    to_->setText(Q(AddressEditorText(settings_.IPEnd)));
    (settings_.Networked ? networked_ : standalone_)->setChecked(true);
    // The saved style and addresses together decide the initial radio button through
    // InitialScanStyle; each checked radio fires toggled, which refreshes the search group and
    // buttons.
    switch (InitialScanStyle(settings_.NetworkScanStyle, settings_.IPStart, settings_.IPEnd)) {
    case TScanStyle::Directory:
        directory_->setChecked(true);
        break;
    case TScanStyle::Range:
        range_->setChecked(true);
        break;
    case TScanStyle::Neighbourhood:
        neighbourhood_->setChecked(true);
        break;
    }
    // One saved CommsPort feeds both the client-communication port and the local client port.
    port_->setValue(settings_.CommsPort);
    local_port_->setValue(settings_.CommsPort);
    // The spin box only holds 1 to 65535, so a stored value outside that is brought inside first,
    // e.g. 0 becomes 1 and 70000 becomes 65535.
    server_port_->setValue(std::clamp(settings_.ServerPort, 1, 65535));
    // Reset after the values are set, so a freshly loaded form never starts with a pending write
    // or restart.
    port_changed_ = false;
    restart_needed_ = false;
    restart_->setVisible(false);
    loading_ = false;
    UpdateSearchGroup();
}

// Style is Range or Neighbourhood when those are checked and otherwise Directory, so the snapshot
// always names exactly one style.
FlowInput WizardForm::Flow() const {
    FlowInput input;
    input.networked = networked_->isChecked();
    input.style = range_->isChecked()           ? TScanStyle::Range
                  : neighbourhood_->isChecked() ? TScanStyle::Neighbourhood
                                                : TScanStyle::Directory;
    input.root = root_->currentText().toStdString();
    input.from = from_->text().toStdString();
    input.to = to_->text().toStdString();
    return input;
}

Page WizardForm::CurrentPage() const {
    // Valid only while the stack order matches the Page values.
    return static_cast<Page>(pages_->currentIndex());
}

void WizardForm::ShowPage(Page page) {
    pages_->setCurrentIndex(static_cast<int>(page));
    UpdateButtons();
}

void WizardForm::UpdateButtons() {
    // Skips work when the Next button is not set, and while Prepare has started but not finished,
    // so radio toggles during the connectivity check cannot re-enable buttons that Prepare
    // disabled.
    if (!next_ || (prepared_ && !ready_)) {
        return;
    }
    // Enabled states and the Next/Finish caption come from ButtonsFor, given the current page and
    // the current choices.
    const Buttons buttons = ButtonsFor(CurrentPage(), Flow());
    back_->setEnabled(buttons.back);
    next_->setEnabled(buttons.next);
    next_->setText(buttons.finish ? tr("Finish") : tr("&Next"));
}

void WizardForm::UpdateSearchGroup() {
    // Every search control is enabled only in network mode; disabled editors show grey text.
    search_group_->setEnabled(networked_->isChecked());
}

void WizardForm::showEvent(QShowEvent* event) {
    // Prepare is posted with a zero-delay timer rather than called here, so the dialog is shown
    // and painted before the blocking connectivity check starts; the prepared_ test avoids posting
    // again on later shows.
    QDialog::showEvent(event);
    if (!prepared_) {
        QTimer::singleShot(0, this, &WizardForm::Prepare);
    }
}

void WizardForm::Prepare() {
    // Runs once per dialog even if posted more than once.
    if (prepared_) {
        return;
    }
    // Set before the work so UpdateButtons stays silent until ready_ is set below.
    prepared_ = true;
    // Nothing moves on until the root and the schemes are in.
    pages_->setEnabled(false);
    back_->setEnabled(false);
    next_->setEnabled(false);
    {
        BusyCursor busy;
        // The connectivity check, in front of the wizard: the directory's root is read while
        // it shows.
        auto context = options_.naming_context;
        // Without an injected callback the default naming context is read from TDirectory.
        if (!context) {
            context = [] { return TDirectory().DefaultNamingContext(); };
        }
        NetCheckWindow check(this);
        // The window runs the check and returns the root it read; the result is prefixed with the
        // LDAP scheme to form the default path.
        const QString default_path =
            QStringLiteral("LDAP://") + Q(check.Run(context, options_.connectivity_check));
        const QString root = root_->currentText();
        if (root.isEmpty()) {
            root_->setEditText(default_path);
        } else if (root.compare(default_path, Qt::CaseInsensitive) != 0 &&
                   root_->findText(default_path, Qt::MatchFixedString) < 0) {
            root_->addItem(default_path);
            // Adding an item to an editable combo may change its edit text, so the user's root is
            // written back.
            root_->setEditText(root);
        }
    }
    // The sample scheme of a first run, kept here until Finish.
    {
        // The schemes store is shared with other code through the engine's lock; it is held for
        // the whole load and the preparation of the sample.
        std::unique_lock lock(engine_.SchemesLock());
        engine_.Schemes().LoadAll();
        // The sample goes into pending_, not into the store; it reaches the store only when Finish
        // succeeds.
        AddSampleScheme(engine_.Schemes(), pending_, settings_);
    }
    ready_ = true;
    pages_->setEnabled(true);
    UpdateButtons();
}

// --- page flow --------------------------------------------------------------------------------

void WizardForm::GoNext() {
    // Guards direct calls too, so Next does nothing while its button is disabled.
    if (!next_->isEnabled()) {
        return;
    }
    const Page page = CurrentPage();
    // The server state is only queried on the Server page; other pages pass ManagerUnavailable to
    // Next.
    ServiceStateCode server_status = ServiceStateCode::ManagerUnavailable;
    if (page == Page::Server) {
        server_status = options_.services->ServiceStatus(options_.server_service);
    }
    const NextStep step = Next(page, Flow(), server_status);
    if (step.finish) {
        Finish();
        return;
    }
    // Moving onto the server page refreshes its text and status first, so the page never shows a
    // stale state.
    if (step.refresh_server) {
        server_text_->setText(tr("To communicate your schemes to each PC, the Greenlatch server "
                                 "needs to be installed on your server."));
        RefreshServerStatus();
    }
    if (step.refresh_local) {
        RefreshLocalStatus();
    }
    // A message means the input was rejected: the page stays, and focus goes to the field that
    // Next names.
    if (!step.message.empty()) {
        Message(MessageKind::Information, Translated(step.message));
        if (step.focus == TFindPCsFocus::From) {
            from_->setFocus();
        } else if (step.focus == TFindPCsFocus::Root) {
            root_->setFocus();
        }
        return;
    }
    ShowPage(step.page);
}

void WizardForm::GoBack() {
    if (!back_->isEnabled()) {
        return;
    }
    // Back decides the previous page and whether the server status must be read again.
    const BackStep step = Back(CurrentPage());
    if (step.refresh_server) {
        RefreshServerStatus();
    }
    ShowPage(step.page);
}

void WizardForm::Finish() {
    FinishInput input;
    // The finish input reuses the page-flow snapshot and adds the ports and the local computer
    // name.
    const FlowInput flow = Flow();
    input.networked = flow.networked;
    input.auto_install = auto_install_->isChecked();
    input.style = flow.style;
    input.root = flow.root;
    input.from = flow.from;
    input.to = flow.to;
    input.network_port = static_cast<std::uint16_t>(port_->value());
    input.local_port = static_cast<std::uint16_t>(local_port_->value());
    input.server_port = server_port_->value();
    input.local_computer_name = ComputerName();

    // The schemes first: when the store refuses them nothing else is written.
    if (pending_.Count() > 0) {
        std::unique_lock lock(engine_.SchemesLock());
        TPowerSchemesDB& schemes = engine_.Schemes();
        // The count before the copies lets a failed save take them back out again.
        const std::size_t before = schemes.Count();
        for (std::size_t i = 0; i < pending_.Count(); ++i) {
            schemes.AddCopy(*pending_.Items(i), kSampleSchemeName);
        }
        std::string error;
        // A false return and a thrown exception are both turned into one error text.
        try {
            if (!schemes.SaveAll()) {
                error = schemes.LastError().toStdString();
            }
        } catch (const std::exception& failure) {
            error = failure.what();
        }
        if (!error.empty()) {
            // Removes entries until the store is back to its count before the copies.
            while (schemes.Count() > before) {
                schemes.RemoveByID(-1);
            }
            // The lock is released before the modal message, so other users of the store are not
            // held up while it is open.
            lock.unlock();
            Message(MessageKind::Error, tr("The sample scheme could not be saved."), error);
            // Returns without touching settings, and pending_ keeps the sample, so a later Finish
            // tries again.
            return;
        }
        pending_.Clear();
    }
    // Only after the schemes succeed are the settings merged and written to the configuration,
    // client and server files, in that order.
    ApplyFinish(settings_, input);
    settings_.Save(engine_.ConfigFile());
    settings_.SaveClientIni(engine_.ClientIniFile());
    settings_.SaveServerIni(engine_.ServerIniFile());
    // In stand-alone mode the local client also gets its own settings file with the chosen local
    // port.
    if (!input.networked) {
        WriteLocalClientSettings();
    }
    // Set before accept so closeEvent lets the close through without asking.
    finished_ = true;
    accept();
}

void WizardForm::reject() {
    // Before Finish every cancel asks for confirmation; answering No keeps the wizard open.
    if (!finished_ &&
        !Message(MessageKind::Question, tr("Are you sure you want to close the wizard?"))) {
        return;
    }
    QDialog::reject();
}

void WizardForm::closeEvent(QCloseEvent* event) {
    // After Finish, or when the window is not visible, the close is allowed straight away;
    // otherwise it is turned into reject so the same confirmation is asked.
    if (finished_ || !isVisible()) {
        event->accept();
        return;
    }
    event->ignore();
    reject();
}

// --- services ---------------------------------------------------------------------------------

std::string WizardForm::ComputerName() const {
    // An injected callback takes precedence over LocalComputerName.
    return options_.local_computer_name ? options_.local_computer_name() : LocalComputerName();
}

TServiceCurrentState WizardForm::SettledState(const std::string& service, std::string* why) {
    // The default wait keeps the Qt event loop running for the requested time instead of blocking,
    // so the window still repaints. ServiceCurrentState receives the service manager, this wait,
    // 1000 ms and 10; why, when not null, receives its explanation.
    auto wait = options_.wait;
    if (!wait) {
        wait = [](std::chrono::milliseconds time) { RunEventsFor(time); };
    }
    return ServiceCurrentState(*options_.services, service, wait, std::chrono::milliseconds(1000),
                               10, why);
}

void WizardForm::RefreshStatus(const std::string& service, QLabel* label, QLabel* reason,
                               QPushButton* button) {
    // Lets pending paints, such as a page switch, reach the screen before the status wait starts.
    QCoreApplication::processEvents();
    std::string why;
    const TServiceCurrentState state = SettledState(service, &why);
    label->setText(Translated(StatusLabel(state)));
    // The reason text is shown only for an Unknown state and cleared otherwise.
    reason->setText(state == TServiceCurrentState::Unknown ? Q(why) : QString());
    // This caption is what ServerButton and LocalButton compare against to decide between install
    // and uninstall.
    button->setText(ButtonUninstalls(state) ? tr("Uninstall") : tr("Install"));
}

void WizardForm::RefreshServerStatus() {
    RefreshStatus(options_.server_service, server_status_, server_reason_, server_button_);
}

void WizardForm::RefreshLocalStatus() {
    RefreshStatus(options_.client_service, local_status_, local_reason_, local_button_);
    // The Restart button follows restart_needed_, which OnLocalPortEdited sets and a successful
    // install or restart clears.
    restart_->setVisible(restart_needed_);
    restart_->setEnabled(restart_needed_);
}

bool WizardForm::CheckRights() {
    if (options_.services->HasAdministrativeRights()) {
        return true;
    }
    // Without administrative rights the user may still go on; only a Yes lets the action proceed.
    return Message(MessageKind::Question,
                   tr("You do not appear to have administrative rights on this PC.") +
                       QStringLiteral("\r\n") + tr("Continue anyway?"));
}

TLocalServiceSpec WizardForm::ServerSpec() const {
    TLocalServiceSpec spec;
    spec.name = options_.server_service;
    spec.display_name = "Greenlatch Server Service";
    spec.description = "Carries the communication with the PCs and distributes the power schemes "
                       "to them; while it is stopped the PCs may no longer be woken or shut down "
                       "automatically.";
    // An empty configured program falls back to glx-sync-peer in the program folder; making it
    // absolute keeps the registered path independent of the working directory.
    spec.program = options_.server_program.empty() ? engine_.ProgramFolder() / "glx-sync-peer"
                                                   : options_.server_program;
    spec.program = std::filesystem::absolute(spec.program);
    // The port comes from the spin box at call time, e.g. 8080 gives "--port 8080".
    spec.arguments = {"--port", std::to_string(server_port_->value())};
    spec.restart_on_failure = true;
    return spec;
}

TLocalServiceSpec WizardForm::ClientSpec() const {
    TLocalServiceSpec spec;
    spec.name = options_.client_service;
    spec.display_name = "Greenlatch Client";
    spec.description =
        "The client for Greenlatch provides centralised active power management for your PC";
    spec.program = options_.client_program.empty() ? engine_.ProgramFolder() / "GLXCli"
                                                   : options_.client_program;
    spec.program = std::filesystem::absolute(spec.program);
    // Two levels above the ini file is the local PC root; e.g. with program folder /opt/glx the
    // ini is /opt/glx/LocalPC/Windows/GLXCli.INI and the argument is /opt/glx/LocalPC.
    const std::filesystem::path root = LocalClientIni().parent_path().parent_path();
    spec.arguments = {"--sim", root.string()};
    spec.restart_on_failure = false;
    return spec;
}

std::filesystem::path WizardForm::LocalClientIni() const {
    // An empty local_pc_root falls back to LocalPC in the program folder.
    const std::filesystem::path root = options_.local_pc_root.empty()
                                           ? engine_.ProgramFolder() / "LocalPC"
                                           : options_.local_pc_root;
    return std::filesystem::absolute(root) / "Windows" / "GLXCli.INI";
}

bool WizardForm::WriteLocalClientSettings() {
    const std::filesystem::path file = LocalClientIni();
    // Works on a copy, so only the written file gets the local port and settings_ stays as it was.
    TConsoleSettings local = settings_;
    local.CommsPort = static_cast<std::uint16_t>(local_port_->value());
    std::error_code ec;
    // Folder creation errors land in ec and skip the write; the same ec then receives any failure
    // to set the permissions.
    std::filesystem::create_directories(file.parent_path(), ec);
    if (!ec) {
        local.SaveClientIni(file);
        // Every user may read it; only its owner may change it.
        std::filesystem::permissions(
            file,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write |
                std::filesystem::perms::group_read | std::filesystem::perms::others_read,
            std::filesystem::perm_options::replace, ec);
    }
    // A missing file after the write also counts as failure. With the default client port the
    // failure is silent; otherwise the user sees it, with the system message when there is one.
    if (ec || !std::filesystem::is_regular_file(file)) {
        if (local_port_->value() != kDefaultClientPort) {
            Message(MessageKind::Information,
                    tr("There was a problem saving the local client port"),
                    ec ? ec.message() : std::string{});
        }
        return false;
    }
    // Cleared only on success, so a later install or start writes the file again.
    port_changed_ = false;
    return true;
}

bool WizardForm::InstallService(const TLocalServiceSpec& spec, std::string& error) {
    // The service runs as root: a program that another user could replace is not registered.
    error = TConsoleFolders::ProgramFolderProblem(spec.program.parent_path());
    if (!error.empty()) {
        return false;
    }
    struct stat info {};
    // Rejects a program writable by group or others, or owned by anyone but root and the effective
    // user; e.g. mode 0775 or an owner of uid 1001 while running as uid 0 refuses it. When stat
    // fails the check is skipped and Install decides.
    if (::stat(spec.program.c_str(), &info) == 0 &&
        ((info.st_mode & (S_IWGRP | S_IWOTH)) != 0 ||
         (info.st_uid != 0 && info.st_uid != ::geteuid()))) {
        error = "The program " + spec.program.string() + " can be changed by other users";
        return false;
    }
    return options_.services->Install(spec, error);
}

void WizardForm::ServerButton() {
    // The caption set by RefreshStatus selects the action.
    if (server_button_->text() == tr("Uninstall")) {
        UninstallServer();
    } else {
        InstallServer();
    }
}

void WizardForm::LocalButton() {
    if (local_button_->text() == tr("Uninstall")) {
        UninstallLocal();
    } else {
        InstallLocal();
    }
}

void WizardForm::InstallServer() {
    if (!CheckRights()) {
        return;
    }
    // The server host and port are written to the server ini before the service is touched.
    settings_.ServerHost = ComputerName();
    settings_.ServerPort = server_port_->value();
    settings_.SaveServerIni(engine_.ServerIniFile());
    TLocalServiceManager& services = *options_.services;
    const std::string& name = options_.server_service;
    // Shared by the Stopped path and the fresh-install path; the cursor is limited to the Start
    // call so the message appears with the normal cursor.
    auto start = [&] {
        std::string error;
        bool started = false;
        {
            BusyCursor busy;
            started = services.Start(name, error);
        }
        if (started) {
            Message(MessageKind::Information, tr("Greenlatch Server installed OK"));
        } else {
            Message(MessageKind::Error,
                    tr("An error occurred starting the Greenlatch server.") +
                        QStringLiteral("\r\n") +
                        tr("Please check you have rights to start services on this PC"),
                    error);
        }
    };
    // Stopped only needs a start, Running or StartPending need nothing, and any other state is
    // treated as not installed: install, then start.
    switch (services.ServiceStatus(name)) {
    case ServiceStateCode::Stopped:
        start();
        break;
    case ServiceStateCode::Running:
    case ServiceStateCode::StartPending:
        Message(MessageKind::Information, tr("The Greenlatch server has already been installed"));
        break;
    default: {
        std::string error;
        bool installed = false;
        {
            BusyCursor busy;
            installed = InstallService(ServerSpec(), error);
        }
        if (!installed) {
            Message(MessageKind::Error,
                    tr("An error occurred installing the Greenlatch server.") +
                        QStringLiteral("\r\n") +
                        tr("You need to be logged in as an administrator."),
                    error);
        } else {
            start();
        }
        break;
    }
    }
    // Every path, including failures, ends by reading the state again so the status and button
    // caption match the service.
    RefreshServerStatus();
}

void WizardForm::UninstallServer() {
    if (!CheckRights()) {
        return;
    }
    TLocalServiceManager& services = *options_.services;
    const std::string& name = options_.server_service;
    // One status read decides both steps: Running is stopped first, and Stopped, Running or
    // StartPending are then removed; other states skip removal.
    const ServiceStateCode status = services.ServiceStatus(name);
    std::string error;
    if (status == ServiceStateCode::Running) {
        BusyCursor busy;
        if (!services.Stop(name, error)) {
            Message(MessageKind::Error,
                    tr("An error occurred stopping the Greenlatch server.") +
                        QStringLiteral("\r\n") +
                        tr("Please check you have rights to stop services on this PC"),
                    error);
            // When the stop fails removal is not tried.
            RefreshServerStatus();
            return;
        }
    }
    if (status == ServiceStateCode::Stopped || status == ServiceStateCode::Running ||
        status == ServiceStateCode::StartPending) {
        bool removed = false;
        {
            BusyCursor busy;
            removed = services.Remove(name, error);
        }
        if (!removed) {
            Message(MessageKind::Error,
                    tr("An error occurred uninstalling the Greenlatch server.") +
                        QStringLiteral("\r\n") +
                        tr("You need to be logged in as an administrator."),
                    error);
        }
    }
    RefreshServerStatus();
}

void WizardForm::InstallLocal() {
    if (!CheckRights()) {
        return;
    }
    TLocalServiceManager& services = *options_.services;
    const std::string& name = options_.client_service;
    std::string error;
    switch (services.ServiceStatus(name)) {
    case ServiceStateCode::Stopped: {
        // An edited port is written before start so the client reads the new value.
        if (port_changed_) {
            WriteLocalClientSettings();
        }
        bool started = false;
        {
            BusyCursor busy;
            started = services.Start(name, error);
        }
        if (started) {
            Message(MessageKind::Information, tr("Client installed OK"));
        } else {
            Message(MessageKind::Error,
                    tr("An error occurred starting the client.") + QStringLiteral("\r\n") +
                        tr("Please check you have rights to start services on this PC"),
                    error);
        }
        break;
    }
    case ServiceStateCode::Running:
    case ServiceStateCode::StartPending:
        Message(MessageKind::Information, tr("The client has already been installed"));
        break;
    // Any state other than Stopped, Running or StartPending is treated as not installed; the
    // settings file is written after registering and before the first start.
    default: {
        bool installed = false;
        {
            BusyCursor busy;
            installed = InstallService(ClientSpec(), error);
        }
        if (!installed) {
            Message(MessageKind::Error,
                    tr("An error occurred installing the client.") + QStringLiteral("\r\n") +
                        tr("You need to be logged in as a local administrator."),
                    error);
            break;
        }
        WriteLocalClientSettings();
        bool started = false;
        {
            BusyCursor busy;
            started = services.Start(name, error);
        }
        if (started) {
            port_changed_ = false;
            restart_needed_ = false;
            Message(MessageKind::Information, tr("Client installed OK"));
        } else {
            Message(MessageKind::Error,
                    tr("An error occurred starting the client.") + QStringLiteral("\r\n") +
                        tr("Please check you have rights to start and stop services on this PC"),
                    error);
        }
        break;
    }
    }
    RefreshLocalStatus();
}

void WizardForm::UninstallLocal() {
    if (!CheckRights()) {
        return;
    }
    TLocalServiceManager& services = *options_.services;
    const std::string& name = options_.client_service;
    // Uses the settled state rather than a single status read, so a service still changing state
    // is given time to settle.
    TServiceCurrentState state = SettledState(name);
    std::string error;
    if (state == TServiceCurrentState::Running) {
        {
            BusyCursor busy;
            // The Stop result is not checked directly; the settled state below decides. The
            // explanation is only collected when Stop left no error, so the first error text is
            // kept.
            services.Stop(name, error);
            state = SettledState(name, error.empty() ? &error : nullptr);
        }
        if (state != TServiceCurrentState::Stopped) {
            Message(MessageKind::Error,
                    tr("An error occurred stopping the Greenlatch client.") +
                        QStringLiteral("\r\n") +
                        tr("Please check you have rights to stop services on this PC"),
                    error);
            RefreshLocalStatus();
            return;
        }
    }
    // Removal is tried only from Stopped or Paused; any other settled state just refreshes the
    // display.
    if (state == TServiceCurrentState::Stopped || state == TServiceCurrentState::Paused) {
        bool removed = false;
        {
            BusyCursor busy;
            removed = services.Remove(name, error);
        }
        if (!removed) {
            Message(MessageKind::Error,
                    tr("An error occurred uninstalling the Greenlatch client.") +
                        QStringLiteral("\r\n") +
                        tr("You need to be logged in as an administrator."),
                    error);
        }
    }
    RefreshLocalStatus();
}

void WizardForm::OnLocalPortEdited() {
    // Values written by LoadPages are not user edits.
    if (loading_) {
        return;
    }
    port_changed_ = true;
    // A restart is only asked for when the client is running now; once set it stays until an
    // install or restart clears it.
    if (options_.services->ServiceStatus(options_.client_service) == ServiceStateCode::Running) {
        restart_needed_ = true;
    }
    restart_->setVisible(restart_needed_);
    restart_->setEnabled(restart_needed_);
}

void WizardForm::RestartLocal() {
    // Without a pending restart the click does nothing, and the rights check is skipped.
    if (!restart_needed_ || !CheckRights()) {
        return;
    }
    TLocalServiceManager& services = *options_.services;
    const std::string& name = options_.client_service;
    std::string error;
    TServiceCurrentState state;
    {
        BusyCursor busy;
        services.Stop(name, error);
        state = SettledState(name, error.empty() ? &error : nullptr);
    }
    if (state == TServiceCurrentState::Stopped) {
        // The new port is written while the client is stopped, so it is read on the next start.
        WriteLocalClientSettings();
        {
            BusyCursor busy;
            // Clears any stop-phase explanation so a start error is not hidden behind it.
            error.clear();
            services.Start(name, error);
            state = SettledState(name, error.empty() ? &error : nullptr);
        }
        if (state == TServiceCurrentState::Running) {
            port_changed_ = false;
            restart_needed_ = false;
            Message(MessageKind::Information, tr("Client restarted OK"));
        } else {
            Message(MessageKind::Error,
                    tr("An error occurred starting the client.") + QStringLiteral("\r\n") +
                        tr("Please check you have rights to start services on this PC"),
                    error);
        }
    } else {
        Message(MessageKind::Error,
                tr("An error occurred stopping the client.") + QStringLiteral("\r\n") +
                    tr("Please check you have rights to start and stop services on this PC"),
                error);
    }
    RefreshLocalStatus();
}

// --- messages ---------------------------------------------------------------------------------

bool WizardForm::Message(MessageKind kind, const QString& text, const std::string& reason) {
    // A non-empty reason is appended after a blank line, e.g. "Error text" and "denied" become
    // "Error text", an empty line, then "denied".
    QString full = text;
    if (!reason.empty()) {
        full += QStringLiteral("\r\n\r\n") + Q(reason);
    }
    const QString caption = kind == MessageKind::Information ? tr("Information")
                            : kind == MessageKind::Error     ? tr("Error")
                                                             : tr("Confirm");
    // An injected message callback replaces every message box and its return value is passed
    // through.
    if (options_.message) {
        return options_.message(this, kind, caption, full);
    }
    switch (kind) {
    case MessageKind::Information:
        QMessageBox::information(this, caption, full);
        // Information and Error always report true; only Question depends on the answer, with No
        // as the default button.
        return true;
    case MessageKind::Error:
        QMessageBox::critical(this, caption, full);
        return true;
    case MessageKind::Question:
        return QMessageBox::question(this, caption, full, QMessageBox::Yes | QMessageBox::No,
                                     QMessageBox::No) == QMessageBox::Yes;
    }
    // Reached only for a kind outside the three handled cases.
    return false;
}

} // namespace glx::ui::wizard
