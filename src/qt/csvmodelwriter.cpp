/*
 * Collects column descriptions first, then write() makes one pass over the model: a title line,
 * then a line per row in the order the columns were added.
 */
#include "qt/csvmodelwriter.h"

#include <QAbstractItemModel>
#include <QSaveFile>
#include <QTextStream>

CSVModelWriter::CSVModelWriter(const QString& _filename, QObject* parent) : QObject(parent), filename(_filename), model(nullptr) {}

void CSVModelWriter::setModel(const QAbstractItemModel* _model)
{
    this->model = _model;
}

void CSVModelWriter::addColumn(const QString& title, int column, int role)
{
    columns.append({title, column, role});
}

static void writeValue(QTextStream& f, const QString& value)
{
    // Inner quotes are doubled so they do not end the field: a "b" is written as "a ""b""".
    QString escaped = value;
    escaped.replace('"', "\"\"");
    f << "\"" << escaped << "\"";
}

static void writeSep(QTextStream& f)
{
    f << ",";
}

static void writeNewline(QTextStream& f)
{
    f << "\n";
}

bool CSVModelWriter::write()
{
    QSaveFile file(filename);
    if (!file.open(QIODevice::WriteOnly)) return false;
    // Set before any data is written, so the contents are readable by the owner alone from the
    // start.
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    QTextStream out(&file);
    out.setCodec("UTF-8");

    const int numRows = model ? model->rowCount() : 0;

    for (int i = 0; i < columns.size(); ++i) {
        if (i != 0) writeSep(out);
        writeValue(out, columns[i].title);
    }
    writeNewline(out);

    for (int j = 0; j < numRows; ++j) {
        for (int i = 0; i < columns.size(); ++i) {
            if (i != 0) writeSep(out);
            const QVariant data = model->index(j, columns[i].column).data(columns[i].role);
            writeValue(out, data.toString());
        }
        writeNewline(out);
    }

    // The stream buffers text, so its status and the commit mean something only after this flush.
    out.flush();
    if (out.status() != QTextStream::Ok) {
        file.cancelWriting();
        return false;
    }
    return file.commit();
}
