// Helpers for the XML members of office files: parsing without any entity
// or DOCTYPE of the document's own, names without their prefix, and a walk
// in document order without recursion.
#pragma once

#include <pugixml.hpp>
#include <string_view>

inline std::string_view XmlLocalName(const char* name)
{
    std::string_view s(name);
    const size_t colon = s.find(':');
    return colon == std::string_view::npos ? s : s.substr(colon + 1);
}

inline std::string_view XmlPrefix(const char* name)
{
    std::string_view s(name);
    const size_t colon = s.find(':');
    return colon == std::string_view::npos ? std::string_view() : s.substr(0, colon);
}

// Only the predefined and numeric entities are expanded; a DOCTYPE is skipped, nothing is fetched.
inline bool ParseOfficeXml(std::string_view xml, pugi::xml_document& doc)
{
    return doc.load_buffer(xml.data(), xml.size(), pugi::parse_default, pugi::encoding_utf8);
}

// Every node below root in document order; enter answers whether to go
// below a node, leave runs after its children.
template <typename Enter, typename Leave>
void WalkXml(const pugi::xml_node& root, Enter enter, Leave leave)
{
    pugi::xml_node n = root.first_child();
    while (n) {
        if (enter(n) && n.first_child()) {
            n = n.first_child();
            continue;
        }
        while (n) {
            leave(n);
            if (n.next_sibling()) {
                n = n.next_sibling();
                break;
            }
            n = n.parent();
            if (n == root) n = pugi::xml_node();
        }
    }
}
