// TfrBreadcrumbs: the path of the selected folder in the address bar. Shows
// the path as plain text until the breadcrumb buttons come.
#pragma once

#include <QHBoxLayout>
#include <QLabel>
#include <QWidget>

class TfrBreadcrumbs : public QWidget {
public:
    explicit TfrBreadcrumbs(QWidget* parent = nullptr) : QWidget(parent)
    {
        setObjectName(QStringLiteral("frBreadcrumbs"));
        auto* layout = new QHBoxLayout(this);
        layout->setContentsMargins(6, 0, 6, 0);
        lblPath = new QLabel(this);
        lblPath->setTextFormat(Qt::PlainText);
        setAutoFillBackground(true);
        setStyleSheet(QStringLiteral("TfrBreadcrumbs, QLabel { background: white; }"));
        layout->addWidget(lblPath, 1);
    }
    void ClearHistory() { lblPath->clear(); }
    void SetPath(const QString& path) { lblPath->setText(path); }
    QString Path() const { return lblPath->text(); }
    QLabel* lblPath;
};
