/*
 * Turns facts about PCs and the current selection into the texts, status images, enabled commands
 * and sort order that the main window shows. FactsOf gathers StatusFacts from a TComputer and
 * optional remote info, and PcStatus picks a text and image from them. EnabledActions maps
 * selection counts to command states. The remaining functions format dates, day names and suspend
 * warnings. Every text goes through T, which translates in the "Greenlatch" context.
 */
#include "console/ui/presenter.h"

#include "console/data/computer.h"
#include "console/engine/remote_pc_info.h"

#include <QDate>
#include <QDateTime>
#include <QLocale>
#include <QTime>
#include <cmath>

namespace glx::ui {

namespace {

// The translation context of the main window's texts.
class Texts {
    // Gives Texts a static tr bound to the "Greenlatch" context, so these strings share the main
    // window's translations.
    Q_DECLARE_TR_FUNCTIONS(Greenlatch)
public:
    static QString T(const char* text) { return tr(text); }
};

QString T(const char* text) {
    return Texts::T(text);
}

int CompareText(const QString& a, const QString& b) {
    return QString::compare(a, b, Qt::CaseInsensitive);
}

} // namespace

// The text comes from the first case that holds: queued or busy, update required, older client,
// installed, admin share open, responding, then not responding. An installed PC whose client
// status is neither 1 nor 2 and that has no day scheme gets an empty text. For example, not
// installed with admin_share 0 and responding 1 gives "Cannot access Admin shares." with the
// Warning image.
StatusResult PcStatus(const StatusFacts& f) {
    StatusResult result;
    const bool queued_or_busy =
        f.connect_state == TComputer::kQueued || f.connect_state == TComputer::kBusy;
    // Built before the branches because two of them use it.
    const QString older = T("An older client version is running (%1)").arg(f.running_version);
    if (queued_or_busy) {
        result.text = f.display_text;
    } else if (f.update_reqd) {
        if (f.older_client) {
            result.text = older;
        } else if (f.status_text.isEmpty()) {
            result.text = T("Waiting to apply scheme");
        } else {
            result.text = T("Problem applying scheme: ") + T("Right-click for the session history");
        }
    } else if (f.older_client) {
        result.text = older;
    } else if (f.is_installed) {
        if (f.client_status == 1) {
            result.text = T("Client not installed");
        } else if (f.client_status == 2) {
            result.text = T("Client not started");
        } else if (f.has_any_scheme) {
            result.text = T("Scheme applied");
        }
    } else if (f.admin_share == 1) {
        result.text = f.status_text.isEmpty() ? T("Unknown") : f.status_text + QStringLiteral("  ");
    } else if (f.responding == 1) {
        result.text = T("Cannot access Admin shares.") + QStringLiteral("  ") +
                      T("Right-click for the session history");
    } else {
        result.text = T("PC is not responding");
    }

    // Busy wins over Warning; when neither holds, the image keeps StatusResult's default.
    if (queued_or_busy) {
        result.image = StatusImage::Busy;
    } else if ((f.admin_share != 1 && !f.is_installed) ||
               (f.update_reqd && !f.status_text.isEmpty()) || f.older_client) {
        result.image = StatusImage::Warning;
    }
    return result;
}

// With no remote info, admin_share and responding keep StatusFacts' defaults.
StatusFacts FactsOf(const TComputer& pc, const TRemotePCInfo* info) {
    StatusFacts f;
    f.connect_state = pc.ConnectState();
    f.update_reqd = pc.UpdateReqd();
    f.is_installed = pc.IsInstalled();
    f.status_text = pc.StatusText();
    f.display_text = pc.StatusDisplayText();
    f.older_client = pc.ClientFacts().OlderClient;
    f.running_version = pc.ClientFacts().RunningVersion;
    f.client_status = pc.ClientFacts().ServiceStatus;
    f.has_any_scheme = pc.HasAnyDayScheme();
    if (info) {
        f.admin_share = info->AdminShareOpen;
        f.responding = info->Responding;
    }
    return f;
}

ActionStates EnabledActions(const SelectionFacts& s) {
    ActionStates a;
    const bool any = s.selected_rows > 0;
    const bool one = s.selected_rows == 1;
    // Install is off only for a single PC that is already installed, and Remove only for a single
    // PC that is not; with two or more rows both are on whatever their state.
    a.install = any && !(one && s.first_installed);
    a.remove = any && !(one && !s.first_installed);
    a.delete_pcs = any;
    a.change_scheme = any;
    a.check_now = any;
    a.history = one;
    a.wake = any;
    a.new_group = true;
    a.change_group_scheme = s.selected_groups > 0;
    a.check_group = s.selected_groups > 0 && s.list_rows > 0;
    // Needs exactly one group selected, and never applies to the default group.
    a.rename_group = s.selected_groups == 1 && !s.default_group_selected;
    a.delete_group = s.selected_groups == 1 && !s.default_group_selected;
    return a;
}

QString CountedText(CountedCommand command, int count) {
    // Only a count of exactly 1 gets the singular text; 0 and larger counts get the plural.
    const bool one = count == 1;
    switch (command) {
    case CountedCommand::Install:
        return one ? T("Install client to PC") : T("Install client to PCs");
    case CountedCommand::Remove:
        return one ? T("Remove client from PC") : T("Remove client from PCs");
    case CountedCommand::DeletePc:
        return one ? T("Delete PC") : T("Delete PCs");
    case CountedCommand::ChangeScheme:
        return one ? T("Change Scheme for PC") : T("Change Scheme for PCs");
    case CountedCommand::ChangeGroupScheme:
        return one ? T("Change Scheme for Group") : T("Change Scheme for Groups");
    case CountedCommand::DeleteGroup:
        return one ? T("Delete Group") : T("Delete Groups");
    }
    return {};
}

bool GroupLess(const QString& a, bool a_default, const QString& b, bool b_default) {
    if (a_default != b_default) {
        // The default group sorts before every other group; other groups sort by name, ignoring
        // case.
        return a_default;
    }
    return CompareText(a, b) < 0;
}

int CompareRows(int column, const SortKey& a, const SortKey& b) {
    switch (column) {
    case kComputer:
        return CompareText(a.name, b.name);
    case kIPAddress:
        return CompareText(a.ip, b.ip);
    case kScheme:
        return CompareText(a.scheme, b.scheme);
    case kLastConnection: {
        // The difference is rounded to a whole number, so values less than 0.5 apart compare
        // equal: 0.4 rounds to 0 (equal), 0.6 rounds to 1 (greater).
        const double days = std::round(a.connected - b.connected);
        return days < 0 ? -1 : (days > 0 ? 1 : 0);
    }
    case kStatus:
        return CompareText(a.status, b.status);
    // Unknown columns compare equal, so they do not reorder rows.
    default:
        return 0;
    }
}

QString DateTimeText(TDateTime value) {
    const DateParts d = DecodeDate(value);
    const TimeParts t = DecodeTime(value);
    const QDateTime moment(QDate(d.year, d.month, d.day), QTime(t.hour, t.minute, t.second));
    return QLocale().toString(moment, QLocale::ShortFormat);
}

QString LastConnectedText(bool is_installed, TDateTime connected, TDateTime discovered) {
    // A PC without the client always shows "Never", even when it has a connection time; otherwise
    // the discovery time is the fallback.
    if (!is_installed) {
        return T("Never");
    }
    if (connected != 0) {
        return DateTimeText(connected);
    }
    if (discovered != 0) {
        return DateTimeText(discovered);
    }
    return T("Unknown");
}

QString DayName(int day) {
    static const char* const kDays[] = {"Monday", "Tuesday",  "Wednesday", "Thursday",
                                        "Friday", "Saturday", "Sunday"};
    // Days run from 1 for Monday to 7 for Sunday; any other value gives an empty string.
    return day >= 1 && day <= 7 ? T(kDays[day - 1]) : QString();
}

QString DaySchemeText(int day, const QString& scheme_name) {
    return QStringLiteral("%1: %2").arg(DayName(day), scheme_name);
}

int WeekdayOf(TDateTime value) {
    return DayOfTheWeek(value);
}

SuspendReport SuspendCapability(bool supports_suspend, std::uint32_t exec_state) {
    const QString opening = T("None of what follows applies to Greenlatch Power Tasks, which will "
                              "always perform in accordance with your configuration.");
    const QString gap = QStringLiteral("\r\n\r\n");
    // A PC without suspend support always gets the Errors report, whatever its exec_state.
    if (!supports_suspend) {
        return {T("Errors"),
                opening + gap +
                    T("The hardware of this PC does not support Windows suspend "
                      "operations!") +
                    gap +
                    T("This means Windows Power Plans and/or Windows Power Schemes may not peform "
                      "as you expect.")};
    }
    // Bit 1 is tested before bit 2, so an exec_state of 3 reports only the Windows suspend
    // warning.
    if ((exec_state & 1u) != 0) {
        return {T("Warnings"),
                opening + gap +
                    T("When last checked, this PC was blocking Windows suspend "
                      "operations. ") +
                    T("This means Windows Power Plans and/or Windows Power Schemes may not peform "
                      "as you expect.") +
                    gap +
                    T("This can be perfectly normal behaviour. Applications such as fax or web "
                      "servers, answering machines and network management tools often need to "
                      "block suspend operations.") +
                    gap +
                    T("If you do not use such software or devices you may want to check for newer "
                      "drivers for this PC as old drivers can also be a common cause of Windows "
                      "suspend operation failures.")};
    }
    if ((exec_state & 2u) != 0) {
        return {T("Warnings"),
                opening + gap +
                    T("When last checked, this PC was blocking display suspend operations. ") +
                    T("This means your monitor may not turn off as you expect.") + gap +
                    T("This can be perfectly normal behaviour. Multimedia applications such as "
                      "Presentation software and/or DVD players can stop the monitor switching "
                      "off.") +
                    gap +
                    T("If you do not use such software or devices you may want to check for newer "
                      "drivers for this PC as old drivers can also be a common cause of display "
                      "suspend operation failures.")};
    }
    // An empty caption tells the caller there is nothing to show.
    return {};
}

} // namespace glx::ui
