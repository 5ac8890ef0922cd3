/*
 * Edits the three conversion factors kept in the data folder's defaults.ini. The constructor takes
 * the usable values from ReadSavingsFactors. It also reads each key's raw text, so a value that is
 * present but unusable goes into its field as written, not as the parsed default. OK runs
 * CheckConversionRates over the three fields. When the check fails it shows the message through
 * Inform and focuses the failing field; otherwise it writes the three values with
 * WriteConversionRates and closes the dialog.
 */
#include "console/reports/forms/conversion_rates_form.h"

#include "console/reports/carbon_factors.h"
#include "console/reports/forms/report_rules.h"
#include "shared/model/ini_document.h"

#include <QDialogButtonBox>
#include <QDir>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QVBoxLayout>

namespace glx {

TConversionRatesForm::TConversionRatesForm(const QString& data_folder, const QLocale& locale,
                                           QWidget* parent)
    : QDialog(parent), file_(QDir(data_folder).filePath(QStringLiteral("defaults.ini"))),
      locale_(locale) {
    setWindowTitle(QStringLiteral("Average Conversion rates ..."));
    const TSavingsFactors savings = ReadSavingsFactors(file_.toStdString(), locale_);
    const TConversionFactors& factors = savings.Conversions;
    QLocale shown = locale_;
    // Numbers are shown without group separators, in the decimals each field asks for.
    shown.setNumberOptions(QLocale::OmitGroupSeparator);
    // A factor the file holds but that cannot be used is shown as it stands, so OK refuses it
    // rather than writing a default in its place unseen.
    IniDocument ini;
    ini.LoadFromFile(file_.toStdString());
    // Picks a field's starting text. When the file's text is not empty but does not read as a
    // positive decimal (for example "abc" or "0"), it is the trimmed file text. Otherwise it is
    // the factor formatted with the given decimals, e.g. 0.15 with 2 decimals gives "0.15".
    auto preset = [&](const char* key, double value, int decimals) {
        const std::string text = ini.ReadString("Conversions", key, "");
        const std::optional<double> read = ReadDecimal(text, locale_);
        if (!QString::fromStdString(text).trimmed().isEmpty() && !(read && *read > 0)) {
            return QString::fromStdString(text).trimmed();
        }
        return shown.toString(value, 'f', decimals);
    };
    auto* layout = new QVBoxLayout(this);
    auto* text = new QLabel(QStringLiteral("Greenlatch v7 uses the following information to "
                                           "calculate average financial and CO2 savings."),
                            this);
    text->setWordWrap(true);
    layout->addWidget(text);
    auto* form = new QFormLayout;
    cost_ = new QLineEdit(preset("CostPerKwh", factors.CostPerKwh, 2), this);
    wattage_ = new QLineEdit(preset("WattagePerPC", factors.WattagePerPC, 2), this);
    // The carbon factor is shown with three decimals, where cost and wattage get two.
    factor_ = new QLineEdit(preset("DefraCO2ConversionFactor", factors.CO2PerKwh, 3), this);
    form->addRow(QStringLiteral("Electricity cost per unit (kWh):"), cost_);
    form->addRow(QStringLiteral("Average PC / Monitor Power consumption (watts):"), wattage_);
    form->addRow(QStringLiteral("Conversion Factor (kWh -> kgCO2e):"), factor_);
    layout->addLayout(form);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    layout->addWidget(buttons);
    connect(buttons, &QDialogButtonBox::accepted, this, &TConversionRatesForm::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    Inform = [this](const QString& message) {
        QMessageBox::information(this, QStringLiteral("Information"), message);
    };
}

void TConversionRatesForm::accept() {
    const TConversionCheck check =
        CheckConversionRates(wattage_->text(), cost_->text(), factor_->text(), locale_);
    last_message_ = check.Message;
    // Field indexes the fields array in the order wattage, cost, factor; a negative value means
    // every entry passed.
    if (check.Field >= 0) {
        QLineEdit* fields[] = {wattage_, cost_, factor_};
        // With Inform cleared, the message is kept only in last_message_.
        if (Inform) {
            Inform(check.Message);
        }
        fields[check.Field]->setFocus();
        return;
    }
    // Errors while saving the file are ignored; the callers re-read what is there.
    WriteConversionRates(file_, check.Wattage, check.CostPerKwh, check.CO2PerKwh, locale_);
    // Reached only after a passed check and an attempted write.
    QDialog::accept();
}

} // namespace glx
