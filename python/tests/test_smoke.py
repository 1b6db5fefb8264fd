def test_import():
    import nkfield

