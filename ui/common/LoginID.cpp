/*
 * Carries login IDs as their raw bytes through item data and edit fields, showing them through
 * DisplayText while handing the exact bytes back.
 */
#include "ui/common/LoginID.h"

#include "ui/common/GUIUtilities.h"

QVariant LoginIDData(const std::string& ID) {
    return QVariant::fromValue(TLoginID{ID});
}

std::string LoginIDOf(const QVariant& Data) {
    // A variant holding any other type yields an empty string.
    return Data.metaType() == QMetaType::fromType<TLoginID>() ? Data.value<TLoginID>().Bytes : std::string();
}

QString LoginIDsText(const std::vector<std::string>& IDs) {
    QStringList lines;
    for (const std::string& id : IDs)
        lines << DisplayText(id);
    return lines.join(QLatin1Char('\n'));
}

TLoginIDEdit::TLoginIDEdit(const std::string& ID, QWidget* Parent) : QLineEdit(Parent) {
    SetID(ID);
}

void TLoginIDEdit::SetID(const std::string& ID) {
    setText(DisplayText(ID));
    preset_ = ID;
    // As the field holds it, after its length limit.
    shown_ = text();
}

std::string TLoginIDEdit::ID() const {
    // DisplayText may have changed the bytes it shows, so the preset returns while the text is
    // untouched; typed text returns as UTF-8.
    if (!preset_.empty() && text() == shown_) return preset_;
    return text().toStdString();
}
