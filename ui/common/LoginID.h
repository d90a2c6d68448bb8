#pragma once
// A login ID on its way through the windows. The server and the other clients
// know a person by the bytes of the ID, and IDs chosen on Windows clients are
// no UTF-8: read back from the text a window shows, such an ID is another one.
// So an ID never crosses the widgets as text. Item data holds it as a
// TLoginID (whose QVariant gives no text at all, so reading it as text finds
// nothing instead of a wrong ID), an entry field preset with an ID is a
// TLoginIDEdit, and only DisplayText of it is ever shown.
#include <QLineEdit>
#include <QMetaType>
#include <QVariant>
#include <string>
#include <vector>

struct TLoginID {
    std::string Bytes;
    friend bool operator==(const TLoginID&, const TLoginID&) = default;
};
Q_DECLARE_METATYPE(TLoginID)

// Item data holding the ID.
QVariant LoginIDData(const std::string& ID);
// The ID item data holds; empty when it holds none.
std::string LoginIDOf(const QVariant& Data);
// The IDs as a drag carries them to other programs: as shown, one a line.
QString LoginIDsText(const std::vector<std::string>& IDs);

// An entry field for a login ID, preset with one (an empty one leaves it
// empty). While it shows the preset unchanged it gives back the preset's
// bytes; what the user typed is taken as UTF-8, as the keyboard gives it.
class TLoginIDEdit : public QLineEdit {
    Q_OBJECT
public:
    TLoginIDEdit(const std::string& ID, QWidget* Parent);
    void SetID(const std::string& ID);
    std::string ID() const;

private:
    std::string preset_;
    QString shown_;
};
