/*
 * Builds three small dialogs with Qt widgets: a weekday scheme picker, an IP range form and a tips
 * viewer. Each dialog parents its widgets to itself and gives its result through plain getters,
 * read after the dialog closes. Their OK and Cancel buttons come from one helper wired to accept
 * and reject. In the scheme picker, the every-day combo copies its choice into the seven day
 * combos. The No Scheme box disables both and makes Days report -1 for every day.
 */
#include "console/ui/dialogs.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace glx::ui {

namespace {
// The box is parented to the dialog, which deletes it; the caller must still add it to a layout.
QDialogButtonBox* OkCancel(QDialog* dialog) {
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, dialog);
    QObject::connect(buttons, &QDialogButtonBox::accepted, dialog, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
    return buttons;
}
} // namespace

// --- DaySchemeDialog --------------------------------------------------------------------------

DaySchemeDialog::DaySchemeDialog(const std::vector<SchemeChoice>& schemes, QWidget* parent)
    : QDialog(parent), schemes_(schemes) {
    setWindowTitle(tr("Select a Scheme"));
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel(tr("Choose the power scheme for each day of the week."), this));

    auto* all_row = new QHBoxLayout;
    all_row->addWidget(new QLabel(tr("Every day:"), this));
    all_ = new QComboBox(this);
    all_->setObjectName(QStringLiteral("allDays"));
    // Item 0, "(as below)", carries no data and is the neutral choice that SetAll ignores. Item 1
    // is None with id -1, and the schemes follow in the order given.
    all_->addItem(tr("(as below)"));
    all_->addItem(tr("None"), -1);
    for (const SchemeChoice& s : schemes_) {
        all_->addItem(s.name, s.id);
    }
    all_row->addWidget(all_, 1);
    layout->addLayout(all_row);

    auto* week = new QGroupBox(tr("Days"), this);
    auto* grid = new QGridLayout(week);
    // Grid rows 0 to 6 run Monday to Sunday, so days_[0] is Monday, matching the order SetDays and
    // Days use.
    static const char* const kDays[] = {"Monday", "Tuesday",  "Wednesday", "Thursday",
                                        "Friday", "Saturday", "Sunday"};
    for (int day = 0; day < 7; ++day) {
        grid->addWidget(new QLabel(tr(kDays[day]), week), day, 0);
        auto* combo = new QComboBox(week);
        combo->setObjectName(QStringLiteral("day%1").arg(day + 1));
        // None (-1) sits at index 0 of every day combo, so it is the fallback when an id is not
        // found.
        combo->addItem(tr("None"), -1);
        for (const SchemeChoice& s : schemes_) {
            combo->addItem(s.name, s.id);
        }
        combo->setMinimumWidth(220);
        grid->addWidget(combo, day, 1);
        days_[static_cast<std::size_t>(day)] = combo;
    }
    layout->addWidget(week);
    // activated fires only when the user picks an item, so setting the combo from code never
    // spreads to the days.
    connect(all_, &QComboBox::activated, this, &DaySchemeDialog::SetAll);

    no_scheme_ =
        new QCheckBox(tr("No Scheme (the power settings of the PCs will not be changed)"), this);
    no_scheme_->setObjectName(QStringLiteral("noScheme"));
    // Checking the box disables the day group and the every-day combo, but the day combos keep
    // their values for when it is unchecked.
    connect(no_scheme_, &QCheckBox::toggled, week, &QWidget::setDisabled);
    connect(no_scheme_, &QCheckBox::toggled, all_, &QWidget::setDisabled);
    layout->addWidget(no_scheme_);
    layout->addWidget(OkCancel(this));
}

void DaySchemeDialog::SetAll(int choice) {
    // Index 0 is "(as below)", and a negative index means no choice, so both leave the days alone.
    if (choice <= 0) {
        return;
    }
    const QVariant id = all_->itemData(choice);
    for (QComboBox* combo : days_) {
        // Example: choosing None (index 1) gives id -1, found at index 0 in each day combo. An id
        // that a day combo lacks gives findData -1, which max turns into index 0, None.
        combo->setCurrentIndex(std::max(0, combo->findData(id)));
    }
}

void DaySchemeDialog::SetDays(const std::array<std::int32_t, 7>& days) {
    for (std::size_t i = 0; i < 7; ++i) {
        // An unknown id falls back to index 0, None. The every-day combo and the No Scheme box are
        // not touched.
        days_[i]->setCurrentIndex(std::max(0, days_[i]->findData(days[i])));
    }
}

std::array<std::int32_t, 7> DaySchemeDialog::Days() const {
    std::array<std::int32_t, 7> days{-1, -1, -1, -1, -1, -1, -1};
    // With No Scheme checked, every day reports -1, whatever the combos show.
    if (NoScheme()) {
        return days;
    }
    for (std::size_t i = 0; i < 7; ++i) {
        // Every day item carries int data, so toInt reads the id directly.
        days[i] = days_[i]->currentData().toInt();
    }
    return days;
}

bool DaySchemeDialog::NoScheme() const {
    return no_scheme_->isChecked();
}

// --- AddRangeDialog ---------------------------------------------------------------------------

AddRangeDialog::AddRangeDialog(QWidget* parent) : QDialog(parent) {
    // The addresses are not checked here: From and To return the trimmed text, and the
    // placeholders are only hints.
    setWindowTitle(tr("Find my PCs"));
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel(tr("Add the PCs of an IP address range. The new PCs go into "
                                    "\"Ungrouped Computers\" and are checked at once."),
                                 this));
    auto* form = new QFormLayout;
    from_ = new QLineEdit(this);
    from_->setObjectName(QStringLiteral("from"));
    from_->setPlaceholderText(QStringLiteral("192.168.1.1"));
    to_ = new QLineEdit(this);
    to_->setObjectName(QStringLiteral("to"));
    to_->setPlaceholderText(QStringLiteral("192.168.1.254"));
    form->addRow(tr("From:"), from_);
    form->addRow(tr("To:"), to_);
    layout->addLayout(form);
    layout->addWidget(OkCancel(this));
}

QString AddRangeDialog::From() const {
    return from_->text().trimmed();
}

QString AddRangeDialog::To() const {
    return to_->text().trimmed();
}

// --- TipsDialog -------------------------------------------------------------------------------

QStringList TipsDialog::Tips() {
    // The list is rebuilt on every call, in a fixed order. Its first entry is shown when the
    // dialog opens.
    return {
        tr("Research shows up to 60% of all PC users do not switch off their PCs."),
        tr("Leaving 10 PCs on overnight wastes up to £1,500  / $3,000 / 304,000 Yen per year every "
           "year!"),
        tr("Greenlatch can automatically hibernate all your PCs for you."),
        tr("Leaving a single PC on overnight for a year costs roughly £150 / $300 / 30,000 Yen"),
        tr("Greenlatch gives you control over when your PCs shutdown."),
        tr("If your users forget to turn off their PCs, Greenlatch can do it for you."),
        tr("You can set different power saving settings for every day of the week with "
           "Greenlatch."),
        tr("The annual cost of electricity has risen year on year by as much as 25% and this trend "
           "is likely to continue."),
        tr("As few as 250 PCs, left on overnight and at weekends for a year would cost roughly "
           "£37,500 / $75,000 / 7,600,000 Yen"),
        tr("One PC and monitor typically uses 150 watts per hour."),
        tr("A PC not switched off overnight and at weekends produces over 1000 pounds of extra "
           "carbon dioxide each year!"),
        tr("You can create multiple power templates with Greenlatch."),
        tr("Greenlatch gives you the power to shutdown all the PCs on your network even if your "
           "users forget."),
        tr("Shutdown or hibernate all idle PCs on your network at any time with Greenlatch's power "
           "settings."),
        tr("If you know that a PC is unlikely to be used past a certain time each day, you can "
           "configure Greenlatch to shutdown, hibernate or standby the PC if it is still running "
           "after this time."),
        tr("You can configure Greenlatch to shutdown, hibernate or standby any PCs left on past a "
           "certain time of day and check that the user has been idle for a certain amount of "
           "time first."),
        tr("Configure Windows power schemes for all your PCs and laptops from one central place "
           "with Greenlatch."),
        tr("You can produce reports on how many hours of electricity Greenlatch has saved your "
           "organisation."),
        tr("One in five white-collar workers told a UK survey that they left their computers on at "
           "least three times a week, wasting more than £100m of electricity every year."),
        tr("A PC put into standby may often use as much energy as if it had been left on."),
        tr("Greenlatch can automatically shutdown your PCs."),
        tr("When a screen saver is running, a PC can still be consuming the same amount of energy "
           "as when it is being used.  Screen savers save screens, not energy."),
        tr("Leaving a PC on for a year generates as much carbon dioxide as driving a car for 1,000 "
           "miles."),
        tr("With Greenlatch you can apply different settings to multiple users or PCs depending on "
           "the day of the week."),
    };
}

TipsDialog::TipsDialog(bool show_at_startup, QWidget* parent) : QDialog(parent) {
    setWindowTitle(tr("Tips and Tricks"));
    auto* layout = new QVBoxLayout(this);
    auto* title = new QLabel(QStringLiteral("<b>%1</b>").arg(tr("Did you know...")), this);
    layout->addWidget(title);
    tip_ = new QLabel(this);
    tip_->setWordWrap(true);
    tip_->setMinimumSize(360, 80);
    tip_->setAlignment(Qt::AlignTop | Qt::AlignLeft);
    layout->addWidget(tip_, 1);
    show_ = new QCheckBox(tr("&Show at Startup"), this);
    show_->setChecked(show_at_startup);
    auto* row = new QHBoxLayout;
    row->addWidget(show_);
    row->addStretch();
    auto* next = new QPushButton(tr("&Next Tip >"), this);
    auto* close = new QPushButton(tr("&Close"), this);
    row->addWidget(next);
    row->addWidget(close);
    layout->addLayout(row);
    connect(next, &QPushButton::clicked, this, &TipsDialog::Next);
    // Close accepts the dialog; the caller then reads ShowAtStartup.
    connect(close, &QPushButton::clicked, this, &QDialog::accept);
    // index_ starts at 0, matching this first tip.
    tip_->setText(Tips().front());
}

void TipsDialog::Next() {
    const QStringList tips = Tips();
    // Wraps around: with the 24 tips listed, index 23 goes back to 0.
    index_ = (index_ + 1) % static_cast<int>(tips.size());
    tip_->setText(tips[index_]);
}

bool TipsDialog::ShowAtStartup() const {
    return show_->isChecked();
}

} // namespace glx::ui
