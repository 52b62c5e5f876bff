// A stand-in for the helper program in installation tests: what matters is the file with its
// embedded property lists, not what it does.
int main()
{
    return 0;
}
