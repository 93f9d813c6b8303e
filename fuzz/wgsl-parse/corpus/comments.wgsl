/* nested /* comment */ still */ fn f() {}
