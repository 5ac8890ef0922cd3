#pragma once

#include <QDialog>
#include <functional>

class QLineEdit;

namespace glx {
class TPowerScheme;
}

namespace glx::ui::schemes {

class SchemeFrame;

// "Edit Power Settings": the name and description of one scheme over its pages. OK checks the
// texts, the times and (through the caller's check) that no other scheme has that name; a refused
// scheme keeps the dialog open with everything entered.
class SchemeDialog : public QDialog {
    Q_OBJECT
public:
    explicit SchemeDialog(QWidget* parent = nullptr);
    // Loads the scheme (changed by the pages from now on) and its two texts.
    void SetScheme(TPowerScheme* scheme);
    // Writes the two texts into the scheme and returns it.
    TPowerScheme* GetScheme();
    // Why the name cannot be kept among the other schemes (empty when it can).
    std::function<QString(const QString& name, const QString& description)> CheckUnique;

    SchemeFrame* Frame() const { return frame_; }
    QLineEdit* NameEdit() const { return name_; }
    QLineEdit* DescriptionEdit() const { return description_; }

    void accept() override;
    void reject() override;

private:
    TPowerScheme* scheme_ = nullptr;
    QLineEdit* name_ = nullptr;
    QLineEdit* description_ = nullptr;
    SchemeFrame* frame_ = nullptr;
};

} // namespace glx::ui::schemes
