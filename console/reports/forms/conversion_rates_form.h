#pragma once

#include <QDialog>
#include <QLocale>
#include <QString>
#include <functional>

class QLineEdit;

namespace glx {

// The window that edits the three conversion factors of defaults.ini.
class TConversionRatesForm : public QDialog {
    Q_OBJECT
public:
    TConversionRatesForm(const QString& data_folder, const QLocale& locale = QLocale::system(),
                         QWidget* parent = nullptr);
    QLineEdit* CostField() const { return cost_; }
    QLineEdit* WattageField() const { return wattage_; }
    QLineEdit* FactorField() const { return factor_; }
    // The message the last OK showed (empty when it was accepted).
    QString LastMessage() const { return last_message_; }
    // Shows the information box for a failed check; tests replace it.
    std::function<void(const QString&)> Inform;

    void accept() override;

private:
    QString file_;
    QLocale locale_;
    QLineEdit* cost_ = nullptr;
    QLineEdit* wattage_ = nullptr;
    QLineEdit* factor_ = nullptr;
    QString last_message_;
};

} // namespace glx
