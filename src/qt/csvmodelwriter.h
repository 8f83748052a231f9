// Writes chosen columns of an item model to a comma-separated file: UTF-8, LF
// line ends, every value quoted. GUI thread only (it reads the model).
#ifndef TAVRIN_QT_CSVMODELWRITER_H
#define TAVRIN_QT_CSVMODELWRITER_H

#include <QList>
#include <QObject>
#include <QString>

QT_BEGIN_NAMESPACE
class QAbstractItemModel;
QT_END_NAMESPACE

class CSVModelWriter : public QObject
{
    Q_OBJECT

public:
    explicit CSVModelWriter(const QString& filename, QObject* parent = nullptr);

    /** The model to read (not owned); without one only the header is written. */
    void setModel(const QAbstractItemModel* model);
    /** Appends a column: its title, the model's column and the data role read. */
    void addColumn(const QString& title, int column, int role = Qt::EditRole);

    /** Writes the file in one piece (an earlier file stays untouched unless the
     *  whole new one was written); true on success. */
    bool write();

private:
    QString filename;
    const QAbstractItemModel* model;

    struct Column {
        QString title;
        int column;
        int role;
    };
    QList<Column> columns;
};

#endif // TAVRIN_QT_CSVMODELWRITER_H
