// A settings file of its own in a fresh temporary folder, for each test.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include <QSettings>
#include <QString>

namespace qvr {

namespace fs = std::filesystem;

class Settings : public ::testing::Test {
protected:
    void SetUp() override {
        std::string tmpl = (fs::temp_directory_path() / "qvr-settings-XXXXXX").string();
        ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
        m_dir = tmpl;
        m_ini = (m_dir / "QVRScanner" / "QVRScanner.ini").string();
    }
    void TearDown() override { fs::remove_all(m_dir); }

    void WriteIni(const std::string& text) {
        fs::create_directories(fs::path(m_ini).parent_path());
        std::ofstream(m_ini, std::ios::binary) << text;
    }
    std::string IniText() const {
        std::ifstream in(m_ini, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    // The value as it stands in the file, read past the store.
    std::string RawValue(const char* key) const {
        QSettings raw(QString::fromStdString(m_ini), QSettings::IniFormat);
        return raw.value(QStringLiteral("QVRScanner/") + QLatin1String(key)).toString().toStdString();
    }

    fs::path m_dir;
    std::string m_ini;
};

}  // namespace qvr
