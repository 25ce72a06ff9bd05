#include "updater/local/request_head.hpp"

#include <vector>

#include "base/text.hpp"

namespace updater::local {

HeadReader::Status HeadReader::feed(std::string_view bytes) {
    while (m_status == Status::NeedMore && !bytes.empty()) {
        const std::size_t end = bytes.find('\n');
        const std::size_t take = end == std::string_view::npos ? bytes.size() : end + 1;
        m_head_bytes += take;
        if (m_line.size() + take > max_head_line || m_head_bytes > max_head_bytes) return m_status = Status::Refused;
        m_line.append(bytes.substr(0, take));
        bytes.remove_prefix(take);
        if (end != std::string_view::npos) m_status = finish_line();
    }
    return m_status;
}

HeadReader::Status HeadReader::finish_line() {
    if (!base::is_valid_utf8(m_line)) return Status::Refused;
    std::string line = std::exchange(m_line, {});
    if (!m_have_request_line) {
        m_have_request_line = true;
        m_request_line = std::move(line);
        return Status::NeedMore;
    }
    return line == "\r\n" ? Status::Complete : Status::NeedMore;
}

Target route(std::string_view request_line, std::string_view manifest_path, std::string_view bundle_path) {
    constexpr std::string_view white = " \t\n\f\r";
    std::vector<std::string_view> pieces;
    std::size_t at = 0;
    while (pieces.size() < 2) {
        const std::size_t begin = request_line.find_first_not_of(white, at);
        if (begin == std::string_view::npos) break;
        const std::size_t end = request_line.find_first_of(white, begin);
        pieces.push_back(request_line.substr(begin, end == std::string_view::npos ? end : end - begin));
        if (end == std::string_view::npos) break;
        at = end;
    }
    if (pieces.size() < 2 || pieces[0] != "GET") return Target::NotFound;
    if (pieces[1] == manifest_path) return Target::Manifest;
    if (pieces[1] == bundle_path) return Target::Bundle;
    return Target::NotFound;
}

}  // namespace updater::local
