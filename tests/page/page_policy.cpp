// Prints the Content-Security-Policy header that the shell attaches to the page, so the page
// tests' server sends exactly what the program computes.
#include <iostream>

#include "app/app_config.hpp"
#include "shell/policy.hpp"

int main() {
  std::cout << kelp::shell::page_csp(kelp::app_config()) << "\n";
  return 0;
}
