#include "dialog/port_labels.h"

#include <string_view>
#include <vector>

namespace marovel {
namespace {

constexpr std::string_view kDevFolder = "/dev/";
// Between the name and the adapter's names, and between those names.
constexpr std::string_view kNameGap = "  ";
constexpr std::string_view kPartGap = " \xC2\xB7 ";  // U+00B7 middle dot

// A device's strings are the device's own: a control character in one would
// break the row, so each becomes a space; spaces at either end go.
std::string Printable(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        out += byte < 0x20 || byte == 0x7F ? ' ' : c;
    }
    const size_t first = out.find_first_not_of(' ');
    if (first == std::string::npos) {
        return {};
    }
    return out.substr(first, out.find_last_not_of(' ') - first + 1);
}

// Device Manager's name ends in the port's own name, "USB Serial Port
// (COM3)", which the row already starts with.
std::string WithoutOwnName(std::string name, const std::string& shortName) {
    const std::string suffix = " (" + shortName + ")";
    if (name.size() > suffix.size() && name.ends_with(suffix)) {
        name.resize(name.size() - suffix.size());
    }
    return name;
}

std::vector<std::string> AdapterNames(const PortDetails& details, const std::string& shortName) {
    std::vector<std::string> parts;
    const auto add = [&parts](std::string_view text) {
        std::string part = Printable(text);
        if (part.empty()) {
            return;
        }
        for (const std::string& known : parts) {
            if (known == part) {
                return;  // a product named after its maker says it once
            }
        }
        parts.push_back(std::move(part));
    };
    add(WithoutOwnName(Printable(details.name), shortName));
    add(details.model.empty() ? details.product : details.model);
    add(details.manufacturer);
    add(details.serial);
    if (parts.empty() && !details.vendorId.empty()) {
        // An adapter without strings is known by its ids.
        add("USB " + details.vendorId + ":" + details.productId);
    }
    if (parts.empty()) {
        add(details.driver);  // at least the kind of port: serial8250, cdc_acm
    }
    return parts;
}

}  // namespace

std::string ShortPortName(const std::string& path) {
    if (path.size() > kDevFolder.size() && path.starts_with(kDevFolder)) {
        return path.substr(kDevFolder.size());
    }
    return path;
}

PortLabels LabelsOfPort(const PortDetails& details) {
    PortLabels labels;
    labels.closed = ShortPortName(details.path);
    labels.row = labels.closed;
    const std::vector<std::string> parts = AdapterNames(details, labels.closed);
    for (size_t i = 0; i < parts.size(); ++i) {
        labels.row += i == 0 ? kNameGap : kPartGap;
        labels.row += parts[i];
    }
    return labels;
}

PortDescriber SystemPortDescriber() {
    return [](const std::string& path) { return ReadPortDetails(path); };
}

}  // namespace marovel
