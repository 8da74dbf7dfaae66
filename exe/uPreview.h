// TfrPreview: the preview panel on the right. Its viewers come later; it
// shows the name of the file that would be previewed.
#pragma once

#include <QLabel>
#include <QVBoxLayout>
#include <QWidget>

class TfrPreview : public QWidget {
public:
    explicit TfrPreview(QWidget* parent = nullptr) : QWidget(parent)
    {
        setObjectName(QStringLiteral("frPreview"));
        auto* layout = new QVBoxLayout(this);
        lblName = new QLabel(this);
        lblName->setTextFormat(Qt::PlainText);
        lblName->setWordWrap(true);
        lblName->setAlignment(Qt::AlignCenter);
        layout->addWidget(lblName);
    }
    void Clear() { lblName->clear(); }
    void PreviewFile(const QString& name) { lblName->setText(name); }
    QLabel* lblName;
};
