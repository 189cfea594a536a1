// How much of a manifest request is the client with the built-in roots: builds clients and
// fetches an HTTPS URL with the compiled-in roots and with only the given CA, N times each,
// and prints medians in milliseconds. Usage: client_roots_bench URL CA_PEM [N]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>
#include <vector>

#include "app/product_settings.hpp"
#include "http/http_client.hpp"

namespace {

double median_ms(int n, const std::function<void()>& f) {
  std::vector<double> ms;
  for (int i = 0; i < n; ++i) {
    auto t0 = std::chrono::steady_clock::now();
    f();
    ms.push_back(
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
  }
  std::sort(ms.begin(), ms.end());
  return ms[ms.size() / 2];
}

void fetch(const kelp::Settings& settings, const char* url) {
  auto client = kelp::http::http_client(settings);
  auto r = client->get_whole(url, 1 << 20);
  if (!r) {
    std::fprintf(stderr, "fetch failed: %s\n", r.error().error.full_message().c_str());
    std::exit(1);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return 2;
  const char* url = argv[1];
  int n = argc > 3 ? std::atoi(argv[3]) : 20;
  kelp::Settings product = kelp::product_settings();
  kelp::Settings only_ca = product;
  std::ostringstream pem;
  pem << std::ifstream(argv[2]).rdbuf();
  only_ca.root_certificates = pem.str();

  fetch(product, url);  // warm-up
  std::printf("built-in roots: %zu bytes of PEM\n", product.root_certificates.size());
  std::printf("product_settings() (copies the roots)      %8.3f ms\n",
              median_ms(n, [] { (void)kelp::product_settings(); }));
  std::printf("http_client() with the built-in roots      %8.3f ms\n",
              median_ms(n, [&] { (void)kelp::http::http_client(product); }));
  double full = median_ms(n, [&] { fetch(product, url); });
  double small = median_ms(n, [&] { fetch(only_ca, url); });
  std::printf("client + HTTPS GET, built-in roots         %8.3f ms\n", full);
  std::printf("client + HTTPS GET, only the test CA       %8.3f ms\n", small);
  std::printf("share of the built-in roots per request    %8.3f ms\n", full - small);
}
