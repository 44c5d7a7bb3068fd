// The device lists the user reads: the usage text's fixed list and the list
// of the parts added after it cover the catalogue, each part once; the
// README and qovik(1) give the catalogue's count and both lists as the
// program prints them.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "chips/chip_table.h"
#include "cli/device_list.h"
#include "front_fixture.h"

namespace {

std::string source_file(const std::string &name) {
  std::ifstream in(std::string(QOVIK_SOURCE_DIR) + "/" + name, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

std::vector<std::string> lines_of(const std::string &text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The lines of the usage text's device list.
std::vector<std::string> usage_device_lines() {
  std::vector<std::string> lines, all = lines_of(front_test::USAGE);
  bool in_list = false;
  for (const std::string &line : all) {
    if (line == "Supported Device:") {
      in_list = true;
    } else if (in_list && line.empty()) {
      break;
    } else if (in_list) {
      lines.push_back(line);
    }
  }
  return lines;
}

std::string added_parts_text() {
  FILE *out = tmpfile();
  show_added_parts(out);
  std::string text(static_cast<size_t>(ftell(out)), '\0');
  rewind(out);
  EXPECT_EQ(fread(&text[0], 1, text.size(), out), text.size());
  fclose(out);
  return text;
}

// "ATmega 8,16,325/9" and "AT90CAN 32,64,128, AT90PWM 2,3" as catalogue
// names: "mega8", "mega325/9", "90PWM2".
std::vector<std::string> listed_names(const std::string &line) {
  std::vector<std::string> names;
  std::string family;
  std::istringstream in(line);
  for (std::string item; std::getline(in, item, ',');) {
    if (!item.empty() && item[0] == ' ') item.erase(0, 1);
    const size_t blank = item.find(' ');
    if (blank != std::string::npos) {
      family = item.substr(2, blank - 2);
      item = item.substr(blank + 1);
    }
    names.push_back(family + item);
  }
  return names;
}

// The catalogue's device rows as the lists name them: a pair's row, which
// the usage text lists as "AT90PWM 2,3", by its parts.
std::multiset<std::string> catalogue_names() {
  std::multiset<std::string> names;
  for (const ChipSpec &row : chip_table) {
    if (!is_device_row(row)) continue;
    if (std::string(row.name) == "90PWM2/3") {
      names.insert("90PWM2");
      names.insert("90PWM3");
    } else {
      names.insert(row.name);
    }
  }
  return names;
}

int device_rows() {
  int count = 0;
  for (const ChipSpec &row : chip_table) count += is_device_row(row) ? 1 : 0;
  return count;
}

TEST(DeviceList, TheUsageListAndTheAddedPartsCoverTheCatalogueOnce) {
  reset_chip_state();
  std::multiset<std::string> listed;
  for (const std::string &line : usage_device_lines())
    for (const std::string &name : listed_names(line)) listed.insert(name);
  const std::vector<std::string> added = lines_of(added_parts_text());
  ASSERT_FALSE(added.empty());
  EXPECT_EQ(added[0], "Also supported:");
  for (size_t i = 1; i < added.size(); ++i)
    for (const std::string &name : listed_names(added[i])) listed.insert(name);
  EXPECT_EQ(listed, catalogue_names());
}

TEST(DeviceList, AddedRowsJoinTheirFamily) {
  reset_chip_state();
  ChipSpec row = chip_table[0];
  for (const char *name : {"mega64M1", "tiny43X", "mega8U2X"}) {
    row.name = name;
    ASSERT_EQ(add_chip_row(row), 0);
  }
  const std::string text = added_parts_text();
  reset_chip_state();
  EXPECT_NE(text.find("\nATtiny 43U,43X,48,87,"), std::string::npos) << text;
  EXPECT_NE(text.find("\nATmega 8U2,8U2X,16U2,"), std::string::npos) << text;
  EXPECT_NE(text.find(",48PB,64M1,88PB,"), std::string::npos) << text;
}

// The README and the manual say how many devices the catalogue has, and
// show both lists line for line as the program prints them.
TEST(DeviceList, TheDocumentsFollowTheCatalogue) {
  reset_chip_state();
  const std::string count = "catalogue of " + std::to_string(device_rows()) + " devices";
  const std::string readme = source_file("README.md");
  const std::string manual = source_file("man/qovik.1");
  EXPECT_NE(readme.find(count), std::string::npos) << count;
  EXPECT_NE(manual.find("catalogue\nof " + std::to_string(device_rows()) + " devices"),
            std::string::npos)
      << count;
  EXPECT_NE(readme.find(std::to_string(device_rows()) + " in all"), std::string::npos);
  std::vector<std::string> lines = usage_device_lines();
  const std::vector<std::string> added = lines_of(added_parts_text());
  std::string readme_block, manual_block;
  for (const std::string &line : lines) readme_block += line + "\n";
  manual_block = readme_block;
  for (const std::string &line : added) readme_block += line + "\n";
  for (size_t i = 1; i < added.size(); ++i) manual_block += added[i] + "\n";
  EXPECT_NE(readme.find("```\n" + readme_block + "```\n"), std::string::npos) << readme_block;
  EXPECT_NE(manual.find(".nf\n" + manual_block + ".fi\n"), std::string::npos) << manual_block;
}

}  // namespace
