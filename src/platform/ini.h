#pragma once
// In-memory ini file: sections and keys in file order, UTF-8 on disk,
// the whole file saved on every write.

#include <QString>
#include <QStringList>
#include <vector>

namespace platform {

class IniFile {
  public:
    explicit IniFile(QString fileName);  // an absent file is an empty ini file

    const QString& fileName() const { return fileName_; }

    QString readString(const QString& section, const QString& key,
                       const QString& def = QString()) const;
    bool hasKey(const QString& section, const QString& key) const;
    bool hasSection(const QString& section) const;
    QStringList sections() const;
    // The section's lines as name=value, in file order.
    QStringList sectionValues(const QString& section) const;

    // Changes the memory image only.
    void setString(const QString& section, const QString& key, const QString& value);
    void eraseSection(const QString& section);
    void deleteKey(const QString& section, const QString& key);

    // Writes the memory image to the file; false when that fails.
    bool save() const;
    // setString + save.
    bool writeString(const QString& section, const QString& key, const QString& value);

  private:
    struct Entry {
        QString key;  // empty for a line without "=" (kept as it stands)
        QString value;
    };
    struct Section {
        QString name;
        std::vector<Entry> entries;
    };
    Section* find(const QString& section);
    const Section* find(const QString& section) const;

    QString fileName_;
    std::vector<Section> sections_;
};

}  // namespace platform
