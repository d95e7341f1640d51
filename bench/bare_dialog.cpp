// A bare Qt 6 dialog to measure the program's start-up and memory against:
// plain Qt Widgets built the obvious way, with the same mix of controls as the
// main window (five groups of four labelled lists, a port list, notes, three
// number fields, a check box and four buttons, about 70 widgets in all), the
// same font (WenQuanYi Micro Hei, 9 points) and the same Fusion style, at the
// same size. No icon, no resources, no port scan, no program code.
//
//   bare_dialog              shows the dialog until the process is ended
//   bare_dialog --describe   prints what it builds and exits
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QFontMetrics>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStyleFactory>
#include <cstdio>
#include <cstring>

namespace {

// Dialog units of the 9-point font, as a Windows dialog measures them.
struct Units {
    int baseX;
    int baseY;
    QRect Rect(int x, int y, int cx, int cy) const {
        return QRect(x * baseX / 4, y * baseY / 8, cx * baseX / 4, cy * baseY / 8);
    }
};

Units MeasureUnits(const QFont& font) {
    const QFontMetrics metrics(font);
    int letters = 0;
    for (char c = 'A'; c <= 'Z'; ++c) {
        letters += metrics.horizontalAdvance(QChar(c)) + metrics.horizontalAdvance(QChar(c + 32));
    }
    return Units{(letters / 26 + 1) / 2, metrics.height()};
}

QComboBox* AddList(QWidget* parent, const Units& units, int x, int y, const QStringList& items) {
    auto* list = new QComboBox(parent);
    list->addItems(items);
    list->setCurrentIndex(0);
    list->setGeometry(units.Rect(x, y, 48, 12));
    return list;
}

void AddLabel(QWidget* parent, const Units& units, const QString& text, int x, int y, int cx) {
    auto* label = new QLabel(text, parent);
    label->setGeometry(units.Rect(x, y, cx, 8));
}

void Build(QDialog& dialog) {
    dialog.setWindowTitle(QStringLiteral("Bare dialog"));
    dialog.setFont(QFont(QStringLiteral("WenQuanYi Micro Hei"), 9));
    const Units units = MeasureUnits(dialog.font());
    dialog.resize(units.Rect(0, 0, 346, 266).size());

    const QStringList bauds = {"1200",  "2400",  "4800",  "9600",  "19200",
                               "38400", "56000", "57600", "74880", "115200"};
    const QStringList dataBits = {"8", "9"};
    const QStringList stopBits = {"1", "0.5", "2", "1.5"};
    const QStringList parities = {"None", "Even", "Odd"};
    const QStringList rows[] = {bauds, dataBits, stopBits, parities};
    const QString rowNames[] = {"波特率", "数据位", "停止位", "校验位"};

    AddLabel(&dialog, units, "串口：", 12, 9, 22);
    AddList(&dialog, units, 35, 7, {"/dev/ttyS0"});
    AddLabel(&dialog, units, "请选择串口", 86, 9, 156);
    const char* notes[] = {"注意：",   "上电后三秒内", "可以设置或读取",
                           "配置信息", "超过三秒",     "不能设置或读取"};
    for (int i = 0; i < 6; ++i) {
        AddLabel(&dialog, units, QString::fromUtf8(notes[i]), 12, 26 + 10 * i, 83);
    }
    // The hub group, then four groups in a row below.
    const QPoint groups[] = {{132, 25}, {7, 165}, {91, 165}, {175, 165}, {259, 165}};
    for (int g = 0; g < 5; ++g) {
        const QPoint at = groups[g];
        auto* group = new QGroupBox(QStringLiteral("端口%1").arg(g), &dialog);
        group->setGeometry(units.Rect(at.x(), at.y(), 81, 75));
        for (int row = 0; row < 4; ++row) {
            AddLabel(&dialog, units, rowNames[row], at.x() + 5, at.y() + 14 + 15 * row, 22);
            AddList(&dialog, units, at.x() + 28, at.y() + 12 + 15 * row, rows[row]);
        }
    }
    const char* fields[] = {"间隔时间", "超时时间", "响应时间"};
    for (int i = 0; i < 3; ++i) {
        AddLabel(&dialog, units, QString::fromUtf8(fields[i]), 61, 106 + 15 * i, 97);
        auto* field = new QLineEdit(QStringLiteral("10"), &dialog);
        field->setGeometry(units.Rect(160, 103 + 15 * i, 40, 14));
        AddLabel(&dialog, units, "毫秒", 204, 106 + 15 * i, 83);
    }
    auto* check = new QCheckBox(QStringLiteral("多主多从模式"), &dialog);
    check->setGeometry(units.Rect(106, 150, 51, 10));
    AddLabel(&dialog, units, "主站接分配口，从站接集线口", 160, 150, 159);
    const char* buttons[] = {"恢复出厂值", "设置", "读取", "关闭"};
    const int buttonX[] = {7, 86, 154, 289};
    for (int i = 0; i < 4; ++i) {
        auto* button = new QPushButton(QString::fromUtf8(buttons[i]), &dialog);
        button->setGeometry(units.Rect(buttonX[i], 245, 50, 14));
        button->setAutoDefault(true);
        button->setDefault(i == 3);
    }
}

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    if (QStyle* fusion = QStyleFactory::create(QStringLiteral("Fusion"))) {
        QApplication::setStyle(fusion);
    }
    QDialog dialog;
    Build(dialog);
    if (argc == 2 && std::strcmp(argv[1], "--describe") == 0) {
        std::printf("%lld widgets, %dx%d px, font %s %d pt, style %s\n",
                    static_cast<long long>(
                        dialog.findChildren<QWidget*>(Qt::FindDirectChildrenOnly).size()),
                    dialog.width(), dialog.height(), qPrintable(dialog.font().family()),
                    dialog.font().pointSize(), qPrintable(QApplication::style()->name()));
        return 0;
    }
    dialog.show();
    return app.exec();
}
